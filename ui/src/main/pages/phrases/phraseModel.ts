// What the phrase library knows about a phrase being edited: the draft the user types into, the
// values that are checked and saved from it, and how records are shown, ordered and searched.
import type { PhraseRecord } from "../../../bindings";
import { expansionFirstLineLabel } from "../homeModel";

export type PhraseDraft = { title: string; key: string; aliasesText: string; expansion: string };
export type PhraseValues = { key: string; aliases: string[]; expansion: string; title: string };
export type DraftKey = string; // a phrase id as text, or NEW_DRAFT

export const NEW_DRAFT = "new";
export const EMPTY_DRAFT: PhraseDraft = { title: "", key: "", aliasesText: "", expansion: "" };

export function draftOf(record: PhraseRecord): PhraseDraft {
  return { title: record.title, key: record.key, aliasesText: record.aliases.join(", "), expansion: record.expansion };
}

export const stripLeadingDots = (key: string) => key.replace(/^\.+/, "");

export function valuesOf(draft: PhraseDraft): PhraseValues {
  return {
    key: stripLeadingDots(draft.key.trim()),
    aliases: draft.aliasesText
      .split(",")
      .map((a) => a.trim())
      .filter((a) => a !== ""),
    expansion: draft.expansion,
    title: draft.title.trim(),
  };
}

export function sameDraft(a: PhraseDraft, b: PhraseDraft): boolean {
  const x = valuesOf(a);
  const y = valuesOf(b);
  return x.key === y.key && x.expansion === y.expansion && x.title === y.title && x.aliases.length === y.aliases.length && x.aliases.every((v, i) => v === y.aliases[i]);
}

export type MissingPart = "text" | "trigger" | null;

export function missingPart(draft: PhraseDraft): MissingPart {
  const v = valuesOf(draft);
  if (v.expansion.trim() === "") return "text";
  if (v.key === "" && v.aliases.length === 0) return "trigger";
  return null;
}

// The first line of the expansion that has text, as the home page labels phrases.
export const expansionLabel = expansionFirstLineLabel;

export function triggerOf(record: Pick<PhraseRecord, "key" | "aliases">): string {
  if (record.key !== "") return "." + record.key;
  if (record.aliases.length > 0) return `“${record.aliases[0]}”`;
  return "";
}

export const labelOf = (record: Pick<PhraseRecord, "title" | "expansion">) => record.title.trim() || expansionLabel(record.expansion);

export function favouritesFirst(list: readonly PhraseRecord[]): PhraseRecord[] {
  return [...list.filter((p) => p.favorite), ...list.filter((p) => !p.favorite)];
}

// The shown row to go to once the phrase `gone` is deleted: the next one, else the one before it;
// none when it was the only row shown (or is not shown).
export function neighbourAfterDelete(shown: readonly PhraseRecord[], gone: DraftKey): PhraseRecord | undefined {
  const at = shown.findIndex((p) => String(p.id) === gone);
  if (at < 0) return undefined;
  return shown[at + 1] ?? shown[at - 1];
}

export function normalizeForSearch(text: string, language: string): string {
  let lower: string;
  try {
    lower = text.toLocaleLowerCase(language || undefined);
  } catch {
    lower = text.toLowerCase();
  }
  return lower.normalize("NFKD");
}

// Every word of the query must occur in the phrase's trigger, spoken triggers, title or text.
export function matchesQuery(record: PhraseRecord, query: string, language: string): boolean {
  const words = normalizeForSearch(query, language).split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const hay = normalizeForSearch([record.key ? "." + record.key : "", ...record.aliases, record.title, record.expansion].join("\n"), language);
  return words.every((w) => hay.includes(w));
}
