import { describe, expect, it } from "vitest";
import type { ImportPreviewItem } from "../../../bindings";
import { countFates, parseImportError } from "./importModel";

describe("PhraseImportErrors", () => {
  it.each([
    ["import:bad_link|no token", "bad_link", "no token"],
    ["import:too_large", "too_large", ""],
    ["import:stale|", "stale", ""],
    ["import:host_not_allowed|evil.example|x", "host_not_allowed", "evil.example|x"],
    ["import:teapot|short", "unknown", "import:teapot|short"],
    ["disk full", "unknown", "disk full"],
  ])("%s reads as %s", (text, code, detail) => {
    expect(parseImportError(text)).toEqual({ code, detail });
  });
});

describe("PhraseImportChoices", () => {
  const item = (index: number, conflict: boolean): ImportPreviewItem => ({
    index,
    phrase_id: `p${index}`,
    key: `k${index}`,
    aliases: [],
    preview: "",
    license: "",
    contributor: "",
    conflict: conflict ? { existing_id: 1, existing_preview: "", keep_both_key: `k${index}-2` } : null,
    issues: [],
  });
  it("skips conflicting items until told otherwise", () => {
    const items = [item(0, true), item(1, true), item(2, false)];
    expect(countFates(items, new Map())).toEqual({ add: 1, replace: 0, skip: 2 });
    expect(countFates(items, new Map([[0, "keep_both"], [1, "replace"], [2, "skip"]]))).toEqual({ add: 1, replace: 1, skip: 1 });
  });
  it("never imports a phrase whose triggers fail the checks, and leaves out a warned one until included", () => {
    const refused = { ...item(0, false), issues: [{ severity: "error" as const, kind: "punctuation" as const, trigger: "comma", detail: "comma" }] };
    const warned = { ...item(1, false), issues: [{ severity: "warning" as const, kind: "common_word" as const, trigger: "the", detail: null }] };
    expect(countFates([refused, warned], new Map())).toEqual({ add: 0, replace: 0, skip: 2 });
    expect(countFates([refused, warned], new Map([[0, "import"], [1, "import"]]))).toEqual({ add: 1, replace: 0, skip: 1 });
  });
});
