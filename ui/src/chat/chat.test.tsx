import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { appendDictation, ChatDictation, liveWords } from "./useChatDictation";
import { capability } from "./capabilities";

describe("appendDictation", () => {
  it.each([
    ["Hello  ", "world", "Hello world"],
    ["", "world", "world"],
    ["   ", "world", "world"],
    ["Hello  ", "", "Hello  "],
    ["Hi\n", "there", "Hi there"],
  ])("%j + %j", (base, add, out) => expect(appendDictation(base, add)).toBe(out));

  it.each([
    [{ committed: "one two", tentative: "  three " }, "one two three"],
    [{ committed: "one two three four", tentative: "" }, "one two three four"],
    [{ committed: " ", tentative: "x" }, "x"],
  ])("liveWords(%j)", (e, out) => expect(liveWords(e)).toBe(out));
});

function rig(start = { status: "ok" as const, data: null }, stop: unknown = { status: "ok", data: "  final words " }) {
  let text = "";
  const cmds = {
    chatDictateStart: vi.fn(async () => start),
    chatDictateStop: vi.fn(async () => {
      if (stop instanceof Error) throw stop;
      return stop as { status: "ok"; data: string };
    }),
  };
  const recording: boolean[] = [];
  const d = new ChatDictation(cmds as never, (u) => (text = u(text)), (on) => recording.push(on));
  return { d, cmds, recording, text: () => text, set: (t: string) => (text = t) };
}

describe("ChatDictation", () => {
  it("live words follow the base text and the transcript replaces them", async () => {
    const r = rig();
    r.set("Hello  ");
    r.d.streamText({ committed: "ignored", tentative: "" });
    expect(r.text()).toBe("Hello  ");
    await r.d.toggle(r.text());
    r.d.streamText({ committed: "one two", tentative: " three " });
    expect(r.text()).toBe("Hello one two three");
    r.d.streamText({ committed: "one two three four", tentative: "" });
    expect(r.text()).toBe("Hello one two three four");
    await r.d.toggle(r.text());
    expect(r.text()).toBe("Hello final words");
    expect(r.recording).toEqual([true, false]);
  });

  it("a refused start changes nothing; a failed stop puts back the text from before", async () => {
    const refused = rig({ status: "error", error: "busy" } as never);
    refused.set("keep");
    await refused.d.toggle("keep");
    expect([refused.d.active, refused.recording, refused.text()]).toEqual([false, [], "keep"]);

    const failing = rig(undefined, new Error("closed"));
    failing.set("before");
    await failing.d.toggle("before");
    failing.d.streamText({ committed: "live", tentative: "" });
    await failing.d.stop();
    expect(failing.text()).toBe("before");
    await failing.d.stop();
    expect(failing.cmds.chatDictateStop).toHaveBeenCalledTimes(1);
  });
});

describe("capability hooks", () => {
  it("two views asking before the answer cause one query", async () => {
    let answer!: (v: boolean) => void;
    const query = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const useIt = capability(query);
    const a = renderHook(() => useIt());
    const b = renderHook(() => useIt());
    expect(a.result.current).toBeUndefined();
    await act(async () => answer(true));
    expect([a.result.current, b.result.current]).toEqual([true, true]);
    const c = renderHook(() => useIt());
    expect(c.result.current).toBe(true);
    expect(query).toHaveBeenCalledTimes(1);
  });

  it("a failed query counts as false", async () => {
    const useIt = capability(() => Promise.reject(new Error("x")));
    const a = renderHook(() => useIt());
    await act(async () => {});
    expect(a.result.current).toBe(false);
  });
});
