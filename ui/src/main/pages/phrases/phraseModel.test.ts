import { describe, expect, it } from "vitest";
import type { PhraseRecord } from "../../../bindings";
import { expansionLabel, matchesQuery, triggerOf, valuesOf } from "./phraseModel";

const phrase = (over: Partial<PhraseRecord>): PhraseRecord => ({ id: 1, key: "", aliases: [], expansion: "", title: "", favorite: false, ...over });

describe("PhraseSearch", () => {
  it.each([
    ["a composed accent matches its decomposed form", phrase({ expansion: "Caf\u00e9 cr\u00e8me" }), "cafe\u0301 cre\u0300me", true],
    ["compatibility forms match their plain letters", phrase({ title: "ﬁrst visit" }), "first", true],
    ["full-width letters match", phrase({ expansion: "ＡＢＣ" }), "abc", true],
    ["case is ignored", phrase({ title: "Follow Up" }), "FOLLOW", true],
    ["every word must occur", phrase({ title: "follow up" }), "follow visit", false],
    ["words may come from different parts", phrase({ key: "fu", aliases: ["insert follow up"] }), ".fu insert", true],
    ["an empty query matches everything", phrase({}), "   ", true],
  ])("%s", (_name, record, query, expected) => {
    expect(matchesQuery(record, query, "en")).toBe(expected);
  });
});

describe("PhraseDraftValues", () => {
  it("strips leading dots and empty spoken triggers", () => {
    expect(valuesOf({ title: " T ", key: " ..followup", aliasesText: " a, ,b ,", expansion: "x" })).toEqual({ key: "followup", aliases: ["a", "b"], expansion: "x", title: "T" });
  });
  it.each([
    [phrase({ key: "sig", aliases: ["sign"] }), ".sig"],
    [phrase({ aliases: ["sign off"] }), "“sign off”"],
    [phrase({}), ""],
  ])("trigger of %j is %s", (record, trigger) => expect(triggerOf(record)).toBe(trigger));
  it("labels a phrase by its first line with text, cut to 80 characters", () => {
    expect(expansionLabel("\r\n  \n Dear Sir \nx")).toBe("Dear Sir");
    expect(expansionLabel("a".repeat(78) + " b" + "c".repeat(5))).toBe("a".repeat(78) + "…");
  });
});
