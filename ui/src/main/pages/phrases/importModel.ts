// What confirming a phrase pack will do, item by item, and how import errors read.
import type { ImportAction, ImportPreviewItem } from "../../../bindings";

export const IMPORT_ERROR_CODES = ["bad_link", "bad_encoding", "too_large", "host_not_allowed", "fetch_failed", "bad_pack", "stale"] as const;
export type ImportErrorCode = (typeof IMPORT_ERROR_CODES)[number] | "unknown";

// "import:<code>|<detail>"; anything else is an unknown error with the whole text as its detail.
export function parseImportError(text: string): { code: ImportErrorCode; detail: string } {
  const m = /^import:([^|]*)(?:\|([\s\S]*))?$/.exec(text);
  if (m && (IMPORT_ERROR_CODES as readonly string[]).includes(m[1])) return { code: m[1] as ImportErrorCode, detail: m[2] ?? "" };
  return { code: "unknown", detail: text };
}

export type Choices = ReadonlyMap<number, ImportAction>;
export type Fate = "add" | "replace" | "skip";

// A phrase whose triggers fail the phrase editor's checks is not imported, whatever the choice.
export const isRefused = (item: ImportPreviewItem): boolean => item.issues.some((i) => i.severity === "error");

// A conflict, or a trigger the checks warn about, leaves the phrase out until the user says otherwise.
export const actionOf = (item: ImportPreviewItem, choices: Choices): ImportAction =>
  choices.get(item.index) ?? (item.conflict || item.issues.length > 0 ? "skip" : "import");

export function fateOf(item: ImportPreviewItem, choices: Choices): Fate {
  if (isRefused(item)) return "skip";
  const action = actionOf(item, choices);
  if (action === "skip" || (action === "import" && item.conflict)) return "skip";
  if (action === "replace" && item.conflict) return "replace";
  return "add";
}

export function countFates(items: readonly ImportPreviewItem[], choices: Choices): Record<Fate, number> {
  const n = { add: 0, replace: 0, skip: 0 };
  for (const item of items) n[fateOf(item, choices)] += 1;
  return n;
}
