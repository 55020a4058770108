import { describe, expect, it } from "vitest";
import type { PhraseRecord, UsageSummary } from "../../bindings";
import { expansionFirstLineLabel, heroFor, homePhrases, phraseRow, relativeTimeParts, weekFigures } from "./homeModel";

const phrase = (id: number, over: Partial<PhraseRecord> = {}): PhraseRecord => ({ id, key: "", aliases: [], expansion: "", title: "", favorite: false, ...over });

describe("home phrases", () => {
  it.each([
    [phrase(1, { key: "sig", aliases: ["signature"], title: " Sign " }), { trigger: ".sig", spoken: false, label: "Sign" }],
    [phrase(2, { aliases: ["insert address"], expansion: "\n  \r\n 1 Main St \nTown" }), { trigger: "insert address", spoken: true, label: "1 Main St" }],
    [phrase(3, { expansion: "x" }), { trigger: "", spoken: false, label: "x" }],
  ])("row %#", (p, row) => expect(phraseRow(p)).toMatchObject(row));

  it.each([
    ["a".repeat(80), "a".repeat(80)],
    ["a".repeat(81), "a".repeat(79) + "…"],
    ["a".repeat(78) + "  bc", "a".repeat(78) + "…"],
    ["  \n", ""],
  ])("first line of %j", (text, label) => expect(expansionFirstLineLabel(text)).toBe(label));

  it("orders by use, then recency, then library order, favourites first, five at most", () => {
    const phrases = [1, 2, 3, 4, 5, 6, 7].map((id) => phrase(id, { key: `k${id}`, favorite: id === 7 }));
    const usage = [
      { phrase_id: 3, inserted_count: 5, last_inserted_at: 1 },
      { phrase_id: 2, inserted_count: 5, last_inserted_at: 9 },
      { phrase_id: 6, inserted_count: 1, last_inserted_at: 0 },
    ];
    expect(homePhrases(phrases, usage).map((r) => r.id)).toEqual([7, 2, 3, 6, 1]);
    expect(homePhrases(phrases, null).map((r) => r.id)).toEqual([7, 1, 2, 3, 4]);
  });
});

describe("home status and counts", () => {
  it.each([
    ["ready", true, ["ready", "home.hero.ready.body", null]],
    ["ready", false, ["ready", "home.hero.ready.noShortcut", "setShortcut"]],
    ["downloading", true, ["busy", "home.hero.downloading.body", null]],
    ["preparing", true, ["busy", "home.hero.preparing.body", null]],
    ["missing", true, ["error", "home.hero.missing.body", "fix"]],
    ["error", true, ["error", "home.hero.error.body", "fix"]],
  ] as const)("%s with shortcut %s", (kind, shortcut, [tone, body, action]) => {
    const hero = heroFor(kind, shortcut);
    expect([hero.tone, hero.bodyKey, hero.action]).toEqual([tone, body, action]);
  });

  const summary = (over: Partial<UsageSummary>) => ({ enabled: true, today: "2026-12-17", window_start: "2026-12-11", words_dictated: 3, dictations: 1, phrases_inserted: 0, days: [], counting_since: "2026-12-12", first_recorded_day: "2026-12-12", ...over }) as UsageSummary;
  it.each([
    [summary({}), "2026-12-12"],
    [summary({ counting_since: "2026-12-01" }), null],
  ])("the start date of %#", (s, since) => expect(weekFigures(s)?.since).toBe(since));
  it("no figures before anything was counted", () => expect(weekFigures(summary({ first_recorded_day: null }))).toBeNull());

  it.each([
    [new Date(2026, 11, 17, 9, 5), "today"],
    [new Date(2026, 11, 16, 23, 59), "yesterday"],
    [new Date(2026, 2, 3, 9, 5), "onDate"],
  ])("%s is %s", (when, key) => {
    const parts = relativeTimeParts(when.getTime() / 1000, new Date(2026, 11, 17, 12, 0), "en-US");
    expect(parts.key).toBe(key);
  });
  it("another year shows the year", () => expect(relativeTimeParts(new Date(2025, 2, 3).getTime() / 1000, new Date(2026, 11, 17), "en-US").date).toBe("Mar 3, 2025"));
});
