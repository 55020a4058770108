import type { i18n as I18n } from "i18next";
import { describe, expect, it, vi } from "vitest";
import {
  changeLanguage,
  createTranslator,
  resources,
  supportedLanguages,
  syncLanguageFromSettings,
  type LanguageSources,
} from "./i18n";
import { languageDirection, languages, normalizeLanguageCode, supportedLanguagesFor } from "./languages";
import { isolate } from "./outsideText";
import { buildResources, type Resources, type Texts } from "./resources";

// The shipped English resource with test resources for German, Traditional Chinese and Arabic.
function testResources(): Resources {
  return {
    ...resources,
    de: { translation: { common: { delete: "Löschen" } } },
    "zh-TW": { translation: { common: { delete: "刪除" } } },
    ar: { translation: { common: { delete: "حذف" } } },
  };
}

function sources(appLanguage: unknown, osLocale: string | null = null): LanguageSources {
  return {
    appLanguage: async () => {
      if (appLanguage instanceof Error) throw appLanguage;
      return appLanguage as string | undefined;
    },
    osLocale: async () => osLocale,
  };
}

describe("normalizeLanguageCode", () => {
  const supported = ["en", "zh", "zh-TW", "de", "pt", "fr"];
  it.each([
    ["zh-TW", "zh-TW"],
    ["ZH-tw", "zh-TW"],
    ["zh-HK", "zh"],
    ["de-AT", "de"],
    ["pt-BR", "pt"],
    ["fy", undefined],
    ["", undefined],
    [null, undefined],
  ])("%s", (code, out) => expect(normalizeLanguageCode(code, supported)).toBe(out));
});

describe("languageDirection", () => {
  it.each([
    ["ar", "rtl"],
    ["he-IL", "rtl"],
    ["AR", "rtl"],
    ["en", "ltr"],
    ["zh-TW", "ltr"],
    ["xx", "ltr"],
  ])("%s", (code, dir) => expect(languageDirection(code)).toBe(dir));
});

describe("supportedLanguages", () => {
  it("lists the languages that have a resource, English first, each by its native name", () => {
    expect(supportedLanguages[0]).toEqual({ code: "en", name: "English", nativeName: "English", priority: 1 });
    expect(supportedLanguages.map((l) => l.code).sort()).toEqual(languages.map((l) => l.code).sort());
    expect(supportedLanguages.find((l) => l.code === "zh-TW")?.nativeName).toBe("繁體中文");
  });

  it("sorts by priority, puts unknown codes last by name and warns about them", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const list = supportedLanguagesFor(["zz", "de", "en", "ab", "ar"]);
    expect(list.map((l) => l.code)).toEqual(["en", "de", "ar", "ab", "zz"]);
    expect(list[3]).toEqual({ code: "ab", name: "ab", nativeName: "ab" });
    expect(warn).toHaveBeenCalledWith('Missing metadata for locale "zz" in languages.ts');
  });
});

describe("buildResources", () => {
  it("lets the brand's English win and removes those keys from other languages", () => {
    const built = buildResources(
      {
        "./locales/en/translation.json": { a: { b: "en b", c: "en c" }, d: "en d" },
        "./locales/de/translation.json": { a: { b: "de b", c: "de c" }, d: "de d" },
      },
      {
        "./brands/vemtra/en.json": { a: { b: "brand b" } },
        "./brands/other/en.json": { d: "other brand" },
      },
      "vemtra",
    );
    expect(built.en.translation).toEqual({ a: { b: "brand b", c: "en c" }, d: "en d" });
    expect(built.de.translation).toEqual({ a: { c: "de c" }, d: "de d" });
  });

  it("keeps the locale files as they are without an English override", () => {
    const en = { a: "x" };
    expect(buildResources({ "./locales/en/translation.json": en }, {}, "vemtra")).toEqual({ en: { translation: en } });
  });
});

describe("translations", () => {
  it.each([
    ["en", "overlay.status.listening", {}, "Listening"],
    ["de", "overlay.status.listening", {}, "Listening"],
    ["de", "common.delete", {}, "Löschen"],
    ["de", "settings.cleanup.mode.note", {}, "Shorthand"],
    ["en", "overlay.phrase.fields", { count: 1 }, "1 editable field"],
    ["en", "overlay.phrase.fields", { count: 3 }, "3 editable fields"],
    ["de", "overlay.phrase.fields", { count: 1 }, "1 editable field"],
    ["zh-TW", "overlay.phrase.fields", { count: 1 }, "1 editable field"],
    ["ar", "overlay.phrase.fields", { count: 3 }, isolate("3 editable fields")],
    ["ar", "overlay.phrase.fields", { count: 0 }, isolate("0 editable fields")],
    ["en", "overlay.error.blocked.body", {}, "Allow microphone access for Vemtra, or choose another input."],
    ["en", "settings.review.apply", { defaultValue: "Apply" }, "Apply"],
    ["de", "no.such.key", {}, "no.such.key"],
    ["en", "overlay.phrase.inserted", { label: "<b>x</b>" }, "<b>x</b> inserted"],
  ])("%s %s %j", async (lng, key, options, text) => {
    const t = createTranslator(testResources());
    await t.changeLanguage(lng);
    expect(t.t(key, options)).toBe(text);
  });
});

// The text of `key` (a dot path) in the shipped resource of `code` as `t` holds it, with {{count}}
// filled in.
function shipped(t: I18n, code: string, key: string, count: number): string {
  const bundle = t.getResourceBundle(code, "translation") as Texts;
  const text = key.split(".").reduce<Texts | string | undefined>((t, k) => (typeof t === "object" ? t[k] : undefined), bundle);
  if (typeof text !== "string") throw new Error(`no ${key} in ${code}`);
  return text.replace("{{count}}", String(count));
}

describe("plural forms of the shipped translations", () => {
  // [language, key, count, the form that count takes in that language]; English has one text.
  it.each([
    ["ru", "settings.dictionaries.termCount", 1, "termCount_one"],
    ["ru", "settings.dictionaries.termCount", 3, "termCount_few"],
    ["ru", "settings.dictionaries.termCount", 5, "termCount_many"],
    ["ru", "settings.dictionaries.termCount", 21, "termCount_one"],
    ["ru", "settings.dictionaries.termCount", 1.5, "termCount_other"],
    ["uk", "settings.debug.liveLogs.lineCount", 22, "lineCount_few"],
    ["pl", "settings.debug.liveLogs.lineCount", 22, "lineCount_few"],
    ["pl", "settings.debug.liveLogs.lineCount", 25, "lineCount_many"],
    ["cs", "settings.debug.liveLogs.lineCount", 4, "lineCount_few"],
    ["cs", "settings.debug.liveLogs.lineCount", 1.5, "lineCount_many"],
    ["ar", "settings.dictionaries.termCount", 0, "termCount_zero"],
    ["ar", "settings.dictionaries.termCount", 2, "termCount_two"],
    ["ar", "settings.dictionaries.termCount", 3, "termCount_few"],
    ["ar", "settings.dictionaries.termCount", 11, "termCount_many"],
    ["ar", "settings.dictionaries.termCount", 100, "termCount_other"],
    ["he", "settings.dictionaries.termCount", 2, "termCount_two"],
    ["fr", "settings.debug.recordingRetention.preserveLimit", 1000000, "preserveLimit_many"],
    ["fr", "settings.debug.recordingRetention.preserveLimit", 0, "preserveLimit_one"],
    ["de", "settings.debug.recordingRetention.preserveLimit", 1, "preserveLimit_one"],
    ["de", "settings.debug.recordingRetention.preserveLimit", 0, "preserveLimit_other"],
    ["ja", "settings.dictionaries.termCount", 1, "termCount_other"],
    ["zh-TW", "settings.debug.liveLogs.lineCount", 1, "lineCount_other"],
    ["en", "settings.dictionaries.termCount", 1, "termCount"],
    ["en", "settings.dictionaries.termCount", 7, "termCount"],
  ])("%s %s with %d: %s", async (lng, key, count, form) => {
    const t = createTranslator(resources);
    await changeLanguage(lng, t);
    const formKey = key.replace(/[^.]+$/, form);
    expect(t.t(key, { count })).toBe(shipped(t, lng, formKey, count));
  });
});

describe("texts of the other writing direction", () => {
  it.each([
    ["ar, its own text", "ar", "common.delete", {}, "حذف"],
    ["ar, English fallback", "ar", "overlay.status.listening", {}, isolate("Listening")],
    ["ar, a default text", "ar", "settings.review.apply", { defaultValue: "Apply" }, isolate("Apply")],
    ["ar, a missing key", "ar", "no.such.key", {}, isolate("no.such.key")],
    ["he, English fallback", "he", "overlay.status.listening", {}, isolate("Listening")],
    ["de, English fallback", "de", "overlay.status.listening", {}, "Listening"],
    ["en", "en", "overlay.status.listening", {}, "Listening"],
  ])("%s", async (_, lng, key, options, text) => {
    const t = createTranslator(testResources());
    await t.changeLanguage(lng);
    expect(t.t(key, options)).toBe(text);
  });
});

describe("loading a language", () => {
  it("starts with English alone and fetches a language's texts when it is chosen", async () => {
    expect(Object.keys(resources)).toEqual(["en"]);
    const t = createTranslator(resources);
    expect(t.hasResourceBundle("de", "translation")).toBe(false);
    await changeLanguage("de", t);
    expect([t.language, t.t("common.delete")]).toEqual(["de", "Löschen"]);
    await changeLanguage("ar", t);
    expect([t.language, t.t("common.delete"), t.t("overlay.status.listening")]).toEqual(["ar", "حذف", isolate("Listening")]);
  });

  it("keeps the brand's English over another language's text, as for the languages that came with the page", async () => {
    const t = createTranslator(resources);
    await changeLanguage("de", t);
    expect(t.t("home.title.ready")).toBe(t.t("home.title.ready", { lng: "en" }));
  });

  it("lets the later choice win when an earlier one's texts arrive after it", async () => {
    const t = createTranslator(resources);
    const first = changeLanguage("ja", t);
    await changeLanguage("en", t);
    await first;
    expect(t.language).toBe("en");
  });
});

describe("syncLanguageFromSettings", () => {
  it.each([
    ["stored zh-TW", sources("zh-TW"), "zh-TW"],
    ["stored ZH-tw", sources("ZH-tw"), "zh-TW"],
    ["stored zh-HK: its base, Simplified Chinese", sources("zh-HK"), "zh"],
    ["stored de-AT", sources("de-AT", "ar-EG"), "de"],
    ["stored but unknown: the system is not asked", sources("fy", "de-DE"), "en"],
    ["nothing stored: the system's locale", sources("", "ar-EG"), "ar"],
    ["no setting: the system's locale", sources(undefined, "de-CH"), "de"],
    ["settings failed: the system's locale", sources(new Error("channel closed"), "de-DE"), "de"],
    ["system locale without a resource", sources("", "fy-NL"), "en"],
    ["no locale at all", sources(undefined, null), "en"],
  ])("%s", async (_, src, language) => {
    const t = createTranslator(testResources());
    await syncLanguageFromSettings(t, src);
    expect(t.language).toBe(language);
  });

  it("follows the language into the document and back", async () => {
    const t = createTranslator(testResources());
    await syncLanguageFromSettings(t, sources("ar"));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    await t.changeLanguage("en");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["en", "ltr"]);
  });

  it("never fails: a failing locale read keeps the language and says so", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = createTranslator(testResources());
    await syncLanguageFromSettings(t, {
      appLanguage: async () => undefined,
      osLocale: async () => {
        throw new Error("no locale");
      },
    });
    expect(t.language).toBe("en");
    expect(error.mock.calls[0][0]).toBe("Failed to sync language from settings:");
  });
});
