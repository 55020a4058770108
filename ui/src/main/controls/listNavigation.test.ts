import { describe, expect, it } from "vitest";
import { matchIndex, stepIndex, TYPE_AHEAD_MS, TypeAhead, type ListItem } from "./listNavigation";

const ITEMS: ListItem[] = [
  { label: "Apple", disabled: true },
  { label: "Banana" },
  { label: "Blueberry" },
  { label: "Cherry", disabled: true },
  { label: "banana split" },
  { label: "Date", disabled: true },
];

describe("stepIndex", () => {
  it.each([
    ["ArrowDown", -1, 1],
    ["ArrowDown", 1, 2],
    ["ArrowDown", 2, 4],
    ["ArrowDown", 4, 4],
    ["ArrowUp", -1, 4],
    ["ArrowUp", 4, 2],
    ["ArrowUp", 1, 1],
    ["Home", 4, 1],
    ["End", 1, 4],
    ["Enter", 1, null],
  ] as const)("%s from %i leads to %s, over disabled options and stopping at the ends", (key, from, to) => {
    expect(stepIndex(ITEMS, from, key)).toBe(to);
  });

  it("finds nothing in a list without an enabled option", () => {
    expect(stepIndex([{ label: "x", disabled: true }], -1, "ArrowDown")).toBeNull();
  });
});

describe("matchIndex", () => {
  it.each([
    ["b", -1, 1],
    ["b", 1, 2],
    ["b", 2, 4],
    ["b", 4, 1],
    ["bb", 1, 2],
    ["ban", 1, 1],
    ["bana", 2, 4],
    ["BLUE", -1, 2],
    ["c", -1, null],
    ["z", 1, null],
  ] as const)("%s from %i finds %s", (text, from, to) => {
    expect(matchIndex(ITEMS, from, text)).toBe(to);
  });

  it("reads a label without the marks that isolate it (an English option on a right-to-left page)", () => {
    const items: ListItem[] = [{ label: "تلقائي" }, { label: "\u2068Compatible\u2069" }];
    expect(matchIndex(items, 0, "c")).toBe(1);
    expect(matchIndex(items, -1, "ت")).toBe(0);
  });
});

describe("TypeAhead", () => {
  it("joins letters typed close together and starts over after a pause", () => {
    const t = new TypeAhead();
    expect(t.add("b", 0)).toBe("b");
    expect(t.add("a", TYPE_AHEAD_MS)).toBe("ba");
    expect(t.typing(TYPE_AHEAD_MS + 1)).toBe(true);
    expect(t.add("c", 2 * TYPE_AHEAD_MS + 1)).toBe("c");
    expect(t.typing(4 * TYPE_AHEAD_MS)).toBe(false);
  });
});
