import { fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testBridge";
import { SafeMarkdown } from "./SafeMarkdown";

const bridge = installFakeBridge({ "plugin:opener|open_url": null });

afterEach(() => {
  bridge.calls.length = 0;
});

function draw(markdown: string) {
  return render(<SafeMarkdown markdown={markdown} />).container;
}

describe("SafeMarkdown links", () => {
  it.each([
    ["[site](https://example.com/a)", "https://example.com/a"],
    ["[plain](http://example.com)", "http://example.com"],
    ["[mail](mailto:a@example.com)", "mailto:a@example.com"],
    ["[bad](javascript:alert(1))", null],
    ["[file](file:///etc/passwd)", null],
    ["[relative](/somewhere)", null],
    ["[data](data:text/html,hi)", null],
  ])("%s", (markdown, href) => {
    const box = draw(markdown);
    const link = box.querySelector("a");
    expect(link?.getAttribute("href") ?? null).toBe(href);
    expect(box.textContent).toBe(markdown.slice(1, markdown.indexOf("]")));
  });

  it("opens an allowed link through the opener, not in the page", () => {
    const box = draw("[site](https://example.com/x)");
    const clicked = fireEvent.click(box.querySelector("a")!);
    expect(clicked).toBe(false);
    expect(bridge.calls).toEqual([{ command: "plugin:opener|open_url", args: { url: "https://example.com/x" } }]);
  });
});

describe("SafeMarkdown images and HTML", () => {
  it.each([
    ["![shot](/release-notes/0.9.0/a.png)", "/release-notes/0.9.0/a.png"],
    ["![far](https://example.com/a.png)", null],
    ["![up](/release-notes/../secret.png)", null],
    ["![back](/release-notes/0.9.0\\a.png)", null],
    ["![other](/images/a.png)", null],
  ])("%s", (markdown, src) => {
    const img = draw(markdown).querySelector("img");
    expect(img?.getAttribute("src") ?? null).toBe(src);
    if (img) expect(img.getAttribute("loading")).toBe("lazy");
  });

  it("skips raw HTML and keeps task lists read-only", () => {
    const spy = vi.spyOn(console, "error");
    const box = draw('Hello <b onclick="x()">bold</b> <script>alert(1)</script>\n\n- [x] done\n- [ ] open');
    expect(box.querySelector("b, script")).toBeNull();
    const boxes = [...box.querySelectorAll("input")];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, true], [false, true]]);
    expect(box.querySelector("h1, h2")).toBeNull();
    expect(spy).not.toHaveBeenCalled();
  });

  it("draws every heading level as a third-level heading", () => {
    const box = draw("# One\n\n## Two\n\n### Three");
    expect([...box.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["One", "Two", "Three"]);
  });
});
