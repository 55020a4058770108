import { describe, expect, it } from "vitest";
import type { FieldCommandIssue } from "../../../bindings";
import { isOneWord, issueMessage } from "./fieldCommands";

const issue = (kind: FieldCommandIssue["kind"], detail: string | null = null): FieldCommandIssue => ({ severity: "error", kind, direction: "next", command: "jump", detail });

describe("FieldCommandMessages", () => {
  it.each([
    [issue("duplicate", "previous"), "settings.fields.spoken.issues.duplicatePrevious", {}],
    [issue("duplicate", "next"), "settings.fields.spoken.issues.duplicateNext", {}],
    [issue("too_many_words"), "settings.fields.spoken.issues.tooManyWords", { max: 4 }],
    [issue("too_many_commands", "5"), "settings.fields.spoken.issues.tooManyCommands", { max: "5" }],
    [issue("punctuation_collision", "period"), "settings.fields.spoken.issues.punctuation", { detail: "period" }],
    [issue("disallowed_character", "U+00AD"), "settings.fields.spoken.issues.disallowedCharacter", { detail: "U+00AD" }],
    [issue("one_word"), "settings.fields.spoken.oneWordWarning", {}],
    [issue("empty"), "settings.fields.spoken.issues.empty", {}],
  ])("%j reads %s", (i, key, values) => {
    const [k, v] = issueMessage(i);
    expect(k).toBe(key);
    expect(v).toMatchObject({ command: "jump", ...values });
  });

  it.each([
    ["next", true],
    ["  next  ", true],
    ["next field", false],
    ["", false],
  ])("%j is one word: %s", (text, one) => expect(isOneWord(text)).toBe(one));
});
