import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PhraseRecord, Result } from "../../../bindings";
import { AUTOSAVE_DELAY_MS, PhraseLibrary, type PhraseCommands } from "./phraseLibrary";
import { NEW_DRAFT } from "./phraseModel";

const ok = <T,>(data: T): Result<T, string> => ({ status: "ok", data });
const record = (id: number, over: Partial<PhraseRecord> = {}): PhraseRecord => ({ id, key: `k${id}`, aliases: [], expansion: `text ${id}`, title: "", favorite: false, ...over });

// A back end whose saves can be held open, to type while one runs.
function backEnd(list: PhraseRecord[]) {
  let hold: Promise<void> | null = null;
  let nextId = 100;
  const release: (() => void)[] = [];
  const stored = (id: number, key: string, aliases: string[], expansion: string, title: string | null) => ok(record(id, { key, aliases, expansion, title: title ?? "" }));
  const commands: PhraseCommands = {
    getPhrases: vi.fn(async () => ok(list)),
    checkPhrase: vi.fn(async () => ok([])),
    addPhrase: vi.fn(async (key, aliases, expansion, title) => {
      if (hold) await hold;
      return stored(nextId++, key, aliases, expansion, title);
    }),
    updatePhrase: vi.fn(async (id, key, aliases, expansion, title) => {
      if (hold) await hold;
      return stored(id, key, aliases, expansion, title);
    }),
    deletePhrase: vi.fn(async () => ok(null)),
    setPhraseFavorite: vi.fn(async () => ok(null)),
  };
  return {
    commands,
    holdSaves() {
      hold = new Promise((r) => release.push(r));
    },
    releaseSaves() {
      hold = null;
      release.splice(0).forEach((r) => r());
    },
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("PhraseAutosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("coalesces edits into one save 600 ms after the last change", async () => {
    const b = backEnd([record(1)]);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.select("1");
    for (const text of ["a", "ab", "abc"]) {
      lib.editField("expansion", text);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    }
    expect(b.commands.updatePhrase).not.toHaveBeenCalled();
    expect(lib.getSnapshot().results.get("1")?.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(b.commands.updatePhrase).toHaveBeenCalledTimes(1);
    expect(b.commands.updatePhrase).toHaveBeenCalledWith(1, "k1", [], "abc", null);
    expect(lib.getSnapshot().results.has("1")).toBe(false);
    expect(lib.getSnapshot().phrases?.[0].expansion).toBe("abc");
  });

  it("runs exactly one follow-up save, at once, after typing during a save", async () => {
    const b = backEnd([record(1)]);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.select("1");
    b.holdSaves();
    lib.editField("expansion", "first");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(b.commands.updatePhrase).toHaveBeenCalledTimes(1);
    lib.editField("expansion", "second");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS); // its timer fires while the first save runs
    lib.editField("expansion", "third");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(b.commands.updatePhrase).toHaveBeenCalledTimes(1);
    b.releaseSaves();
    await settle();
    await settle();
    expect(b.commands.updatePhrase).toHaveBeenCalledTimes(2);
    expect(b.commands.updatePhrase).toHaveBeenLastCalledWith(1, "k1", [], "third", null);
    await vi.advanceTimersByTimeAsync(5 * AUTOSAVE_DELAY_MS);
    expect(b.commands.updatePhrase).toHaveBeenCalledTimes(2);
  });

  it("never sends a new phrase without a trigger, and saves it under its id once it has one", async () => {
    const b = backEnd([]);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.setDraft(NEW_DRAFT, { title: "", key: "", aliasesText: "", expansion: "" });
    lib.select(NEW_DRAFT);
    lib.editField("expansion", "Kind regards");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(lib.getSnapshot().results.get(NEW_DRAFT)?.state).toBe("needsTrigger");
    lib.editField("aliasesText", " , sign off,, ");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(b.commands.addPhrase).toHaveBeenCalledTimes(1);
    expect(b.commands.addPhrase).toHaveBeenCalledWith("", ["sign off"], "Kind regards", null);
    const s = lib.getSnapshot();
    expect(s.selection).toBe("100");
    expect(s.drafts.has(NEW_DRAFT)).toBe(false);
    expect(s.phrases?.map((p) => p.id)).toEqual([100]);
  });

  it.each([
    ["missing text", { expansion: "  " }, "needsText"],
    ["a trigger issue", { key: "a b" }, "invalid"],
  ])("keeps the draft and does not save with %s", async (_name, change, state) => {
    const b = backEnd([record(1)]);
    if (state === "invalid") b.commands.checkPhrase = vi.fn(async () => ok([{ severity: "error", kind: "key_spaces", trigger: "a b", detail: null }] as const).valueOf() as never);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.select("1");
    for (const [field, value] of Object.entries(change)) lib.editField(field as "key", value);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(b.commands.updatePhrase).not.toHaveBeenCalled();
    expect(lib.getSnapshot().results.get("1")?.state).toBe(state);
    expect(lib.getSnapshot().drafts.has("1")).toBe(true);
  });

  it("saves at once when the user leaves a draft whose timer runs, and drops an untouched new draft", async () => {
    const b = backEnd([record(1), record(2)]);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.select("1");
    lib.editField("title", "Sig");
    lib.leave("1");
    await settle();
    expect(b.commands.updatePhrase).toHaveBeenCalledWith(1, "k1", [], "text 1", "Sig");
    lib.setDraft(NEW_DRAFT, { title: "", key: "", aliasesText: "", expansion: "" });
    lib.leave(NEW_DRAFT);
    expect(lib.getSnapshot().drafts.has(NEW_DRAFT)).toBe(false);
  });

  it("lets an import replace an untouched draft but keeps an edited one", async () => {
    const list = [record(1), record(2)];
    const b = backEnd(list);
    const lib = new PhraseLibrary(b.commands);
    await lib.reload();
    lib.setDraft("1", { title: "", key: "k1", aliasesText: "", expansion: "text 1" });
    lib.setDraft("2", { title: "", key: "k2", aliasesText: "", expansion: "mine" });
    b.commands.getPhrases = vi.fn(async () => ok([record(1, { expansion: "imported" }), record(2, { expansion: "imported" })]));
    await lib.reload();
    expect(lib.getSnapshot().drafts.has("1")).toBe(false);
    expect(lib.getSnapshot().drafts.get("2")?.expansion).toBe("mine");
  });
});
