// The page's one translation instance: English at load, then the language of the settings (or of
// the operating system), with the brand's English overrides and the brand's variables in every text.
import i18next, { type i18n as I18n, type PostProcessorModule } from "i18next";
import { initReactI18next } from "react-i18next";
import { commands } from "./bindings";
import { brand } from "./brand/brand";
import { languageDirection, normalizeLanguageCode, supportedLanguagesFor } from "./languages";
import { buildResources, type Resources, type Texts } from "./resources";
import { isolate } from "./outsideText";
import { locale, platform } from "./shell";

// English, the language every page starts in and falls back to, comes with the page; another
// language's texts are fetched when it is first chosen, so that no page reads all of them to start.
const englishFiles = import.meta.glob<Texts>("./locales/en/translation.json", { eager: true, import: "default" });
const otherLocaleFiles = import.meta.glob<Texts>(["./locales/*/translation.json", "!./locales/en/translation.json"], {
  import: "default",
});
const brandFiles = import.meta.glob<Texts>("./brands/*/*.json", { eager: true, import: "default" });
const LOCALE_FILE = (code: string) => `./locales/${code}/translation.json`;

// Texts that speak of the operating system's own parts (its settings, sound server, accessibility
// layer) have a Linux form under the same key with "_linux" (i18next's context); the key's own
// text serves the other systems. Pass this to t() with such a key.
export function osContext(): { context?: string } {
  return platform() === "linux" ? { context: "linux" } : {};
}

// The texts the page starts with: English.
export const resources: Resources = buildResources(englishFiles, brandFiles, brand.id);
const loadableLanguages = Object.keys(otherLocaleFiles).map((path) => path.split("/")[2]);
export const supportedLanguages = supportedLanguagesFor([...Object.keys(resources), ...loadableLanguages]);

export const defaultVariables = {
  appName: brand.name,
  packExtension: brand.packExtension,
  supportEmail: brand.supportEmail,
};

export function applyLanguageToDocument(code: string, doc: Document = document) {
  doc.documentElement.dir = languageDirection(code);
  doc.documentElement.lang = code;
}

// A text that comes from a language written the other way than the page's (the English fallback
// of a group a translation leaves out, or a default text, on an Arabic or Hebrew page) is
// isolated, so that it reads in its own direction: its full stop stays at its end and its words
// in their order, while the page around it is laid out right to left.
const ISOLATE_OTHER_DIRECTION = "isolateOtherDirection";
const isolateOtherDirection: PostProcessorModule = {
  type: "postProcessor",
  name: ISOLATE_OTHER_DIRECTION,
  process(value, _key, options, translator) {
    const resolved = (options as { i18nResolved?: { res?: unknown; usedLng?: string } }).i18nResolved;
    // Texts found in no resource are the default texts passed with the key, all English.
    const textLanguage = resolved?.res !== undefined && resolved.usedLng ? resolved.usedLng : "en";
    const pageLanguage = (options.lng as string | undefined) ?? (translator as { language?: string }).language ?? "en";
    return languageDirection(textLanguage) === languageDirection(pageLanguage) ? value : isolate(value);
  },
};

// A translation instance over these resources, at "en", following its language into the document.
// Plural forms are chosen by the language's plural rules (Intl.PluralRules): a text with {{count}}
// is looked up as key_one, key_few, key_many… for the category of the count, then as the bare key.
export function createTranslator(res: Resources, instance: I18n = i18next.createInstance()): I18n {
  instance.use(initReactI18next).use(isolateOtherDirection).init({
    // A map of its own: languages fetched later are added to this instance only.
    resources: { ...res },
    lng: "en",
    fallbackLng: "en",
    interpolation: { escapeValue: false, defaultVariables },
    react: { useSuspense: false },
    initAsync: false,
    returnNull: false,
    postProcess: [ISOLATE_OTHER_DIRECTION],
    postProcessPassResolved: true,
  });
  instance.on("languageChanged", (code) => {
    if (typeof document !== "undefined") applyLanguageToDocument(code);
  });
  return instance;
}

export const i18n = createTranslator(resources, i18next);

// Puts the texts of `code` into the instance, fetching them the first time (with the brand's
// overrides, as the English ones). A language that ships no texts, or one already there, is left.
export async function loadLanguage(code: string, instance: I18n = i18n): Promise<void> {
  if (instance.hasResourceBundle(code, "translation")) return;
  const load = otherLocaleFiles[LOCALE_FILE(code)];
  if (!load) return;
  const built = buildResources({ [LOCALE_FILE(code)]: await load() }, brandFiles, brand.id)[code];
  if (built && !instance.hasResourceBundle(code, "translation")) instance.addResourceBundle(code, "translation", built.translation);
}

// The languages the instance can switch to: those it holds and those that can be fetched.
function availableLanguages(instance: I18n): string[] {
  return [...new Set([...Object.keys(instance.options.resources ?? {}), ...loadableLanguages])];
}

export type LanguageSources = {
  appLanguage(): Promise<string | null | undefined>;
  osLocale(): Promise<string | null>;
};

const defaultSources: LanguageSources = {
  async appLanguage() {
    const r = await commands.getAppSettings();
    return r.status === "ok" ? r.data.app_language : undefined;
  },
  osLocale: locale,
};

// Chooses the interface language: the stored setting when there is one, else the operating
// system's locale. Never fails; a code that is not supported leaves the language as it is.
export async function syncLanguageFromSettings(
  instance: I18n = i18n,
  sources: LanguageSources = defaultSources,
): Promise<void> {
  const supported = availableLanguages(instance);
  const switchTo = async (code: string | undefined) => {
    if (code && code !== instance.language) await changeLanguage(code, instance);
  };
  try {
    let stored: string | null | undefined;
    try {
      stored = await sources.appLanguage();
    } catch {
      stored = undefined;
    }
    if (typeof stored === "string" && stored !== "") {
      await switchTo(normalizeLanguageCode(stored, supported));
      return;
    }
    await switchTo(normalizeLanguageCode(await sources.osLocale(), supported));
  } catch (error) {
    console.error("Failed to sync language from settings:", error);
  }
}

// The language each instance was last asked to switch to.
const wanted = new WeakMap<I18n, string>();

// Switches once the language's texts are there, so that no text shows in English meanwhile; when
// another language is asked for before they arrive, the later choice wins.
export async function changeLanguage(code: string, instance: I18n = i18n): Promise<unknown> {
  wanted.set(instance, code);
  await loadLanguage(code, instance);
  if (wanted.get(instance) !== code) return;
  return instance.changeLanguage(code);
}

// Outside views: the text of a key in the current language.
export function translate(key: string, options?: Record<string, unknown>): string {
  return i18n.t(key, options) as string;
}
