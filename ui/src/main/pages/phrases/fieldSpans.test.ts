import { describe, expect, it } from "vitest";
import { fieldSpans, segments } from "./fieldSpans";

const fields = (text: string) => fieldSpans(text).map((s) => text.slice(s.start, s.end));

describe("FieldSpans", () => {
  it.each([
    ["two bracketed words and three asterisks", "Dear [name], see [date] at ***.", ["[name]", "[date]", "***"]],
    ["a bracket text of 60 characters", `[${"x".repeat(60)}]`, [`[${"x".repeat(60)}]`]],
    ["a bracket text of 61 characters", `[${"x".repeat(61)}]`, []],
    ["a link", "see [x](http://a)", []],
    ["empty brackets", "a [] b", []],
    ["four asterisks", "a **** b", []],
    ["two asterisks", "**bold**", []],
    ["a bracket across lines", "[a\nb]", []],
    ["an inner bracket restarts the search", "[a [b] c]", ["[b]"]],
  ])("%s", (_name, text, expected) => {
    expect(fields(text)).toEqual(expected);
  });

  it("splits a text into plain parts and fields", () => {
    expect(segments("Hi [name]!")).toEqual([
      { text: "Hi ", field: false },
      { text: "[name]", field: true },
      { text: "!", field: false },
    ]);
  });
});
