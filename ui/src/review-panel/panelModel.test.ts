import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CleanupPrefsView, TextSuggestion } from "../bindings";
import { correctedText, dropOverlaps, mapReviewKey, PanelStore, qualifiesForNeverFlag, type PanelCommands } from "./panelModel";

function sug(start: number, end: number, replacements: string[], over: Partial<TextSuggestion> = {}): TextSuggestion {
  return {
    start,
    end,
    kind: "spelling",
    message: "m",
    original: "",
    replacements,
    rule: "SPELL",
    rule_label: "Spelling",
    category: "correctness",
    reason: "",
    auto_apply: false,
    confident: false,
    ...over,
  };
}

describe("dropOverlaps", () => {
  it("keeps the suggestion that starts first and drops those without replacements", () => {
    const out = dropOverlaps([sug(5, 9, ["b"]), sug(0, 6, ["a"]), sug(9, 12, []), sug(12, 14, ["c"]), sug(6, 7, ["d"])]);
    expect(out.map((s) => [s.start, s.end])).toEqual([
      [0, 6],
      [6, 7],
      [12, 14],
    ]);
  });
});

describe("correctedText", () => {
  it.each([
    ["offsets count characters past emoji", "😀 teh cat", [sug(2, 5, ["the"])], [0], [], "😀 the cat"],
    ["an empty first replacement deletes", "the the cat", [sug(3, 7, [""])], [0], [], "the cat"],
    ["only accepted and not ignored ones apply", "ab cd ef", [sug(0, 2, ["AB"]), sug(3, 5, ["CD"]), sug(6, 8, ["EF"])], [0, 2], [2], "AB cd ef"],
    ["several, from the end", "a b c", [sug(0, 1, ["xx"]), sug(4, 5, ["zz"])], [0, 1], [], "xx b zz"],
    ["nothing accepted: the text unchanged", "keep it", [sug(0, 4, ["x"])], [], [], "keep it"],
  ])("%s", (_, text, suggestions, accepted, ignored, out) => {
    expect(correctedText(text, suggestions, new Set(accepted), new Set(ignored))).toBe(out);
  });
});

describe("mapReviewKey", () => {
  const none = { inTextField: false, menuOpen: false };
  const menu = { inTextField: false, menuOpen: true };
  const field = { inTextField: true, menuOpen: false };
  it.each([
    [{ key: "Enter" }, none, "apply"],
    [{ key: "Enter", shiftKey: true }, none, "applyKeepOpen"],
    [{ key: "Enter", ctrlKey: true }, none, "none"],
    [{ key: "Escape" }, none, "cancel"],
    [{ key: "ArrowDown" }, none, "move+1"],
    [{ key: "ArrowUp" }, none, "move-1"],
    [{ key: "Tab" }, none, "move+1"],
    [{ key: "Tab", shiftKey: true }, none, "move-1"],
    [{ key: " " }, none, "toggle"],
    [{ key: "Spacebar" }, none, "toggle"],
    [{ key: "A" }, none, "acceptGroup"],
    [{ key: "." }, none, "openMenu"],
    [{ key: "ContextMenu" }, none, "openMenu"],
    [{ key: "n" }, none, "none"],
    [{ key: "Escape" }, menu, "closeMenu"],
    [{ key: "." }, menu, "closeMenu"],
    [{ key: "N" }, menu, "neverFlag"],
    [{ key: "t" }, menu, "muteRule"],
    [{ key: "Enter" }, menu, "apply"],
    [{ key: "Escape" }, field, "cancel"],
    [{ key: "Enter" }, field, "none"],
    [{ key: " " }, field, "none"],
    [{ key: "Escape", altKey: true }, field, "none"],
  ])("%j %j", (e, ctx, out) => {
    const a = mapReviewKey(e, ctx);
    expect(a.type === "move" ? `move${a.delta > 0 ? "+" : ""}${a.delta}` : a.type).toBe(out);
  });
});

it.each([
  ["Zoë", true],
  ["e-mail", true],
  ["Müller2", true],
  ["日本語", true],
  ["cafe\u0301", true],
  ["नमस्ते", true],
  ["e.g.", false],
  ["two words", false],
  ["", false],
  ["x".repeat(61), false],
])("never-flag word %j qualifies: %s", (w, ok) => expect(qualifiesForNeverFlag(w)).toBe(ok));

describe("PanelStore", () => {
  const prefs = (mode: CleanupPrefsView["mode"] = "letter"): CleanupPrefsView => ({ mode, muted: [] });
  let cmds: { [K in keyof PanelCommands]: ReturnType<typeof vi.fn> };
  let results: string[];
  let store: PanelStore;
  const TEXT = "Teh cat sat on teh mat with alot";
  const SUGGESTIONS = [
    sug(0, 3, ["The"], { original: "Teh", confident: true }),
    sug(15, 18, ["the"], { original: "teh", confident: true }),
    sug(28, 32, ["a lot"], { original: "alot", rule: "ALOT", rule_label: "A lot", category: "clarity" }),
  ];

  beforeEach(async () => {
    cmds = {
      getCleanupPrefs: vi.fn(async () => prefs()),
      analyzeText: vi.fn(async () => ({ status: "ok", data: SUGGESTIONS })),
      setCleanupWritingMode: vi.fn(async (mode) => ({ status: "ok", data: prefs(mode) })),
      addCustomDictionaryWord: vi.fn(async () => ({ status: "ok", data: [] })),
      removeCustomDictionaryWord: vi.fn(async () => ({ status: "ok", data: [] })),
      muteCleanupRule: vi.fn(async () => ({ status: "ok", data: prefs() })),
      unmuteCleanupRule: vi.fn(async () => ({ status: "ok", data: prefs() })),
    };
    results = [];
    store = new PanelStore(cmds as unknown as PanelCommands, "letter", (t) => results.push(t));
    store.setText(TEXT);
    await store.start();
    await vi.waitFor(() => expect(store.getSnapshot().status).toBe("ready"));
  });
  const snap = () => store.getSnapshot();
  const last = () => results[results.length - 1];

  it("accepts the confident fixes at once and hands over the corrected text", () => {
    expect([...snap().accepted]).toEqual([0, 1]);
    expect(snap().focused).toBe(0);
    expect(last()).toBe("The cat sat on the mat with alot");
    expect(cmds.analyzeText).toHaveBeenCalledTimes(1);
  });

  it("moves through the visible suggestions, wrapping around, category by category", () => {
    expect(store.dispatch({ type: "move", delta: 1 })).toBe(true);
    expect(snap().focused).toBe(1);
    store.dispatch({ type: "move", delta: 1 });
    expect(snap().focused).toBe(2);
    store.dispatch({ type: "move", delta: 1 });
    expect(snap().focused).toBe(0);
    store.dispatch({ type: "move", delta: -1 });
    expect(snap().focused).toBe(2);
  });

  it("move with nothing visible answers false; ignoring the focused one moves the focus to the first", () => {
    store.dispatch({ type: "move", delta: 1 });
    store.ignore([1]);
    expect(snap().focused).toBe(0);
    store.ignore([0, 2]);
    expect(snap().focused).toBeNull();
    expect(store.dispatch({ type: "move", delta: 1 })).toBe(false);
    expect(store.dispatch({ type: "toggle" })).toBe(false);
    expect(last()).toBe(TEXT);
  });

  it("toggle, accept group and choosing another replacement", () => {
    store.dispatch({ type: "toggle" });
    expect(last()).toBe("Teh cat sat on the mat with alot");
    store.dispatch({ type: "acceptGroup" });
    expect(last()).toBe("The cat sat on the mat with alot");
    store.choose(2);
    expect(last()).toBe("The cat sat on the mat with a lot");
  });

  it("never flag ignores every case of the word and Undo brings them back", async () => {
    store.dispatch({ type: "move", delta: 1 });
    store.dispatch({ type: "openMenu" });
    expect(store.menuOpen()).toBe(true);
    expect(store.dispatch({ type: "neverFlag" })).toBe(true);
    await vi.waitFor(() => expect(snap().notice?.message).toBe("Added “\u2068teh\u2069” to My Words — it won't be flagged again."));
    expect(cmds.addCustomDictionaryWord).toHaveBeenCalledWith("teh");
    expect([...snap().ignored].sort()).toEqual([0, 1]);
    expect(store.menuOpen()).toBe(false);
    snap().notice!.undo!();
    expect(cmds.removeCustomDictionaryWord).toHaveBeenCalledWith("teh");
    expect([...snap().ignored]).toEqual([]);
    expect(snap().notice).toBeNull();
  });

  it("never flag is not offered for a word with a full stop", async () => {
    cmds.analyzeText.mockResolvedValue({ status: "ok", data: [sug(0, 4, ["for example"], { original: "e.g." })] });
    store.setText("e.g. this");
    await vi.waitFor(() => expect(snap().suggestions[0]?.original).toBe("e.g."));
    store.dispatch({ type: "openMenu" });
    expect(store.dispatch({ type: "neverFlag" })).toBe(false);
    expect(cmds.addCustomDictionaryWord).not.toHaveBeenCalled();
  });

  it("muting a rule hides all its suggestions; Undo unmutes; a refusal is shown and hides nothing", async () => {
    store.setMenu(0);
    store.dispatch({ type: "muteRule" });
    await vi.waitFor(() => expect(snap().notice?.message).toBe("Turned off “Spelling”. Undo here or in Settings → Cleanup."));
    expect([...snap().ignored].sort()).toEqual([0, 1]);
    snap().notice!.undo!();
    expect(cmds.unmuteCleanupRule).toHaveBeenCalledWith("SPELL");
    expect(snap().ignored.size).toBe(0);
    cmds.muteCleanupRule.mockResolvedValue({ status: "error", error: "Invalid rule id" });
    store.setMenu(2);
    store.dispatch({ type: "muteRule" });
    await vi.waitFor(() => expect(snap().notice?.message).toBe("Invalid rule id"));
    expect(snap().ignored.size).toBe(0);
  });

  it("a failed analysis shows the error and hands over the unchanged text; Retry analyses again", async () => {
    cmds.analyzeText.mockResolvedValueOnce({ status: "error", error: "boom" });
    store.setText("other text");
    await vi.waitFor(() => expect(snap().status).toBe("error"));
    expect(last()).toBe("other text");
    expect(store.dispatch({ type: "move", delta: 1 })).toBe(false);
    store.retry();
    await vi.waitFor(() => expect(snap().status).toBe("ready"));
  });

  it("drops an answer that arrives after the text changed again", async () => {
    let release!: () => void;
    cmds.analyzeText.mockImplementationOnce(
      () => new Promise((r) => (release = () => r({ status: "ok", data: [sug(0, 1, ["X"], { confident: true })] }))),
    );
    store.setText("a first");
    cmds.analyzeText.mockResolvedValueOnce({ status: "ok", data: [] });
    store.setText("b second");
    await vi.waitFor(() => expect(snap().status).toBe("ready"));
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(snap().suggestions).toEqual([]);
    expect(last()).toBe("b second");
  });

  it("a writing mode that cannot be saved keeps the stored mode and says why", async () => {
    cmds.setCleanupWritingMode.mockResolvedValueOnce({ status: "error", error: "Failed to save settings: disk full" });
    await store.chooseMode("clinical_note");
    expect(snap().writingMode).toBe("letter");
    expect(snap().notice?.message).toBe("Failed to save settings: disk full");
  });

  it("a new writing mode analyses again; a failed switch keeps the chosen mode", async () => {
    cmds.setCleanupWritingMode.mockRejectedValueOnce(new Error("closed"));
    await store.chooseMode("clinical_note");
    expect(snap().writingMode).toBe("clinical_note");
    await vi.waitFor(() => expect(cmds.analyzeText).toHaveBeenCalledTimes(2));
    store.prefsChanged({ mode: "letter", muted: [] });
    expect(snap().writingMode).toBe("letter");
  });
});
