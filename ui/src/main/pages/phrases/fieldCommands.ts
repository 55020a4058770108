// Rules of the spoken field-jump commands as the page shows them.
import type { FieldCommandIssue } from "../../../bindings";

export const MAX_COMMAND_WORDS = 4;
export type Direction = "next" | "previous";

export const isOneWord = (command: string) => command.split(/\s+/).filter(Boolean).length === 1;

export const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

// The translation key and values of an issue's message.
export function issueMessage(issue: FieldCommandIssue): [string, Record<string, unknown>] {
  const values = { command: issue.command, detail: issue.detail ?? "" };
  const base = "settings.fields.spoken.issues.";
  switch (issue.kind) {
    case "too_many_words":
      return [base + "tooManyWords", { ...values, max: MAX_COMMAND_WORDS }];
    case "too_many_commands":
      return [base + "tooManyCommands", { ...values, max: issue.detail ?? "" }];
    case "duplicate":
      return [base + (issue.detail === "previous" ? "duplicatePrevious" : "duplicateNext"), values];
    case "common_word":
      return [base + "commonWord", values];
    case "punctuation_collision":
      return [base + "punctuation", values];
    case "literal_escape":
      return [base + "literal", values];
    case "phrase_collision":
      return [base + "phrase", values];
    case "disallowed_character":
      return [base + "disallowedCharacter", values];
    case "one_word":
      return ["settings.fields.spoken.oneWordWarning", values];
    default:
      return [base + "empty", values];
  }
}
