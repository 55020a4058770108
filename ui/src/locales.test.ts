// The translation files as they ship: one folder per language of the table, and each translation
// holds exactly the groups it translates, every text of them, with English's placeholders and the
// plural forms its language needs.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { languages } from "./languages";

const LOCALES = join(__dirname, "locales");

// The groups every translation carries; the others fall back to English.
const TRANSLATED_GROUPS = ["accessibility", "appLanguage", "common", "errors", "footer", "modelSelector", "onboarding", "settings", "sidebar", "whatsNew"];

type Texts = { [key: string]: unknown };

function read(code: string): Texts {
  const text = readFileSync(join(LOCALES, code, "translation.json"), "utf8");
  try {
    return JSON.parse(text) as Texts;
  } catch (error) {
    throw new Error(`${code}/translation.json is not valid JSON: ${(error as Error).message}`);
  }
}

// Every leaf as "group.key.subkey" → value.
function flatten(texts: Texts, prefix = "", out: Record<string, unknown> = {}): Record<string, unknown> {
  for (const [key, value] of Object.entries(texts)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "object" && value !== null && !Array.isArray(value)) flatten(value as Texts, path, out);
    else out[path] = value;
  }
  return out;
}

// {{name}} and element placeholders (<keys/>, <code>, </code>, <1>), sorted.
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*[\w.]+\s*\}\}|<\/?\w+\s*\/?>/g)].map((m) => m[0].replace(/\s+/g, "")).sort();
}

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;

// The keys a translation into `code` must have for one English key of the translated groups: an
// English text with {{count}} (or an English plural pair) becomes one key per plural category of
// the language; every other key stays as it is. Each key maps to the English text it translates.
function expectedKeys(english: Record<string, unknown>, code: string): Map<string, string> {
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(english)) {
    const text = String(value);
    const base = key.replace(PLURAL_SUFFIX, "");
    if (base !== key || /\{\{\s*count\s*\}\}/.test(text)) {
      const other = String(english[`${base}_other`] ?? text);
      for (const c of categories) out.set(`${base}_${c}`, other);
    } else {
      out.set(key, text);
    }
  }
  return out;
}

const english = read("en");
const englishTranslated = flatten(Object.fromEntries(TRANSLATED_GROUPS.map((g) => [g, english[g]])));
const translations = languages.map((l) => l.code).filter((code) => code !== "en");

describe("the locale folders", () => {
  it("are the languages of the language table, no more and no fewer", () => {
    const folders = readdirSync(LOCALES, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name);
    expect(folders.sort()).toEqual(languages.map((l) => l.code).sort());
    expect(folders).toHaveLength(21);
  });

  it("English has every group the translations carry", () => {
    for (const g of TRANSLATED_GROUPS) expect(english[g], g).toBeTypeOf("object");
  });
});

describe.each(translations)("the %s translation", (code) => {
  // Read in each test, so that one broken file fails its own tests only.
  const texts = () => read(code);
  const expected = expectedKeys(englishTranslated, code);

  it("holds exactly the translated groups", () => {
    expect(Object.keys(texts()).sort()).toEqual([...TRANSLATED_GROUPS].sort());
  });

  it("has every text of those groups that English has, and no key English lacks", () => {
    const flat = flatten(texts());
    const missing = [...expected.keys()].filter((k) => !(k in flat));
    const extra = Object.keys(flat).filter((k) => !expected.has(k));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it("writes every text out, with English's placeholders", () => {
    const flat = flatten(texts());
    const problems: string[] = [];
    for (const [key, englishText] of expected) {
      const value = flat[key];
      if (value === undefined) continue;
      if (typeof value !== "string" || value.trim() === "") {
        problems.push(`${key}: empty or not a text`);
        continue;
      }
      const mine = placeholders(value).join(" ");
      const theirs = placeholders(englishText).join(" ");
      if (mine !== theirs) problems.push(`${key}: [${mine}] where English has [${theirs}]`);
    }
    expect(problems).toEqual([]);
  });
});

// WebKitGTK draws a word that ends in an alef with hamza above and a vowel mark above it (أً, أٌ, أَ)
// half a line up, over the line before, when a neutral (a bracket, a full stop) or the end of the
// text follows ("مهيأً)"); followed by Arabic ("مهيأً،") it stays on its line. The texts avoid it.
const RAISED_WORD_END = /\u0623[\u064B\u064C\u064E\u064F\u0651\u0652]+(?![\u0600-\u06FF])/;

describe("the texts drawn in the main window", () => {
  it.each(languages.map((l) => l.code))("%s ends no word in an alef with hamza and a mark above", (code) => {
    const found = Object.entries(flatten(read(code))).filter(([, v]) => typeof v === "string" && RAISED_WORD_END.test(v));
    expect(found).toEqual([]);
  });
});

// What this build does, in the README's words: it has no update channel and no AI. The English
// texts say so; the translations follow them (each was written from the English one).
describe("the texts about what this build does", () => {
  const readme = readFileSync(join(__dirname, "../../README.md"), "utf8").replace(/\s+/g, " ");
  const en = flatten(english);
  it("the update checks speak of the build's missing update channel, as the README does", () => {
    expect(readme).toContain("this build has no update channel; updates come with its package.");
    for (const key of ["settings.about.updateChecks.description", "footer.updateNoChannel"]) {
      expect(String(en[key]).toLowerCase(), key).toContain("this build has no update channel; updates come with its package.");
      expect(String(en[key]), key).not.toMatch(/download server/i);
    }
  });
  it("the cleanup promises no AI", () => {
    expect(readme).toContain("It has no AI features");
    expect(String(en["settings.general.shortcut.bindings.cleanup_selection.description"])).not.toMatch(/\bAI\b/);
  });
});
