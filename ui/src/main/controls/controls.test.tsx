import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../i18n";
import { Dropdown, SegmentedControl, Switch } from "./controls";
import { ModalDialog } from "./ModalDialog";

afterEach(() => {
  cleanup();
  document.documentElement.dir = "ltr";
});

describe("controls", () => {
  it("a dropdown refreshes when it opens, not when it closes, and a disabled one never opens", () => {
    const refresh = vi.fn();
    const { rerender } = render(<Dropdown label="mic" options={[{ value: "a", label: "A" }]} selectedValue="a" onSelect={() => {}} onRefresh={refresh} />);
    const button = screen.getByRole("button", { name: "mic" });
    fireEvent.click(button);
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.click(button);
    expect(refresh).toHaveBeenCalledTimes(1);
    rerender(<Dropdown label="mic" options={[]} selectedValue={null} onSelect={() => {}} onRefresh={refresh} disabled />);
    fireEvent.click(button);
    expect([screen.queryByRole("listbox"), refresh.mock.calls.length]).toEqual([null, 1]);
  });

  it("a busy switch ignores clicks", () => {
    const change = vi.fn();
    render(<Switch checked={false} onChange={change} label="Sounds" busy />);
    fireEvent.click(screen.getByRole("switch", { name: "Sounds" }));
    expect(change).not.toHaveBeenCalled();
    expect(screen.getByRole("switch").getAttribute("aria-busy")).toBe("true");
  });

  it.each([
    ["ltr", "ArrowRight", "b", "a"],
    ["rtl", "ArrowRight", "b", "a"],
    ["rtl", "ArrowLeft", "a", "b"],
    ["ltr", "ArrowDown", "b", "a"],
    ["ltr", "ArrowUp", "a", "b"],
  ])("in a %s page %s from %s chooses %s", (dir, key, from, to) => {
    document.documentElement.dir = dir;
    const change = vi.fn();
    render(<SegmentedControl label="mode" options={[{ value: "a", label: "A" }, { value: "b", label: "B" }]} value={from} onChange={change} />);
    fireEvent.keyDown(screen.getByRole("radio", { checked: true }), { key });
    expect(change).toHaveBeenCalledWith(to);
  });

  it("a value that matches no option counts as the first", () => {
    render(<SegmentedControl label="mode" options={[{ value: "a", label: "A" }, { value: "b", label: "B" }]} value="zzz" onChange={() => {}} />);
    expect(screen.getByRole("radio", { checked: true }).textContent).toBe("A");
  });
});

describe("ModalDialog", () => {
  it("a dialog that is not dismissible ignores Escape and the backdrop and has no close button", () => {
    const change = vi.fn();
    render(<ModalDialog open title="Busy" onOpenChange={change} dismissible={false} />);
    const dialog = screen.getByRole("dialog", { name: "Busy" });
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(change).not.toHaveBeenCalled();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("Escape closes a dismissible one and Tab from the last button wraps to the first", () => {
    const change = vi.fn();
    vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    render(
      <ModalDialog open title="Ask" onOpenChange={change} footer={<button type="button">Last</button>}>
        <input aria-label="middle" />
      </ModalDialog>,
    );
    const last = screen.getByRole("button", { name: "Last" });
    act(() => last.focus());
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(change).toHaveBeenCalledWith(false);
  });
});
