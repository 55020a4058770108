// The interface languages: names, order and writing direction.

export type LanguageRow = { code: string; name: string; nativeName: string; priority: number; direction?: "rtl" };

export const languages: readonly LanguageRow[] = [
  { code: "en", name: "English", nativeName: "English", priority: 1 },
  { code: "zh", name: "Simplified Chinese", nativeName: "简体中文", priority: 2 },
  { code: "zh-TW", name: "Traditional Chinese", nativeName: "繁體中文", priority: 3 },
  { code: "es", name: "Spanish", nativeName: "Español", priority: 4 },
  { code: "fr", name: "French", nativeName: "Français", priority: 5 },
  { code: "de", name: "German", nativeName: "Deutsch", priority: 6 },
  { code: "ja", name: "Japanese", nativeName: "日本語", priority: 7 },
  { code: "ko", name: "Korean", nativeName: "한국어", priority: 8 },
  { code: "vi", name: "Vietnamese", nativeName: "Tiếng Việt", priority: 9 },
  { code: "pl", name: "Polish", nativeName: "Polski", priority: 10 },
  { code: "it", name: "Italian", nativeName: "Italiano", priority: 11 },
  { code: "ru", name: "Russian", nativeName: "Русский", priority: 12 },
  { code: "uk", name: "Ukrainian", nativeName: "Українська", priority: 13 },
  { code: "pt", name: "Portuguese", nativeName: "Português", priority: 14 },
  { code: "cs", name: "Czech", nativeName: "Čeština", priority: 15 },
  { code: "tr", name: "Turkish", nativeName: "Türkçe", priority: 16 },
  { code: "ar", name: "Arabic", nativeName: "العربية", priority: 17, direction: "rtl" },
  { code: "he", name: "Hebrew", nativeName: "עברית", priority: 18, direction: "rtl" },
  { code: "sv", name: "Swedish", nativeName: "Svenska", priority: 19 },
  { code: "bg", name: "Bulgarian", nativeName: "Български", priority: 20 },
  { code: "nl", name: "Dutch", nativeName: "Nederlands", priority: 21 },
];

export type SupportedLanguage = { code: string; name: string; nativeName: string; priority?: number };

// One entry per language that has a resource, by priority; codes without a row come last, by name.
export function supportedLanguagesFor(codes: readonly string[]): SupportedLanguage[] {
  const entries = codes.map((code): SupportedLanguage => {
    const row = languages.find((l) => l.code === code);
    if (row) return { code, name: row.name, nativeName: row.nativeName, priority: row.priority };
    console.warn(`Missing metadata for locale "${code}" in languages.ts`);
    return { code, name: code, nativeName: code };
  });
  return entries.sort((a, b) => {
    if (a.priority !== undefined && b.priority !== undefined) return a.priority - b.priority;
    if (a.priority !== undefined) return -1;
    if (b.priority !== undefined) return 1;
    return a.name.localeCompare(b.name);
  });
}

// A supported code for a code or locale tag: exact (any case), else its part before the first "-".
export function normalizeLanguageCode(code: string | null | undefined, supported: readonly string[]): string | undefined {
  if (!code) return undefined;
  const lower = code.toLowerCase();
  const exact = supported.find((s) => s.toLowerCase() === lower);
  if (exact) return exact;
  const base = lower.split("-")[0];
  return supported.find((s) => s.toLowerCase() === base);
}

export function languageDirection(code: string): "rtl" | "ltr" {
  const base = code.split("-")[0].toLowerCase();
  return languages.find((l) => l.code.toLowerCase() === base)?.direction === "rtl" ? "rtl" : "ltr";
}
