// Builds the translation resources from the locale files and the brand's overrides.

export type Texts = { [key: string]: string | Texts };
export type Resources = Record<string, { translation: Texts }>;

const LOCALE_PATH = /^\.\/locales\/(.+)\/translation\.json$/;
const BRAND_PATH = /^\.\/brands\/([^/]+)\/([^/]+)\.json$/;

function isTexts(v: unknown): v is Texts {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A copy of `base` without the keys that `override` sets.
export function removeOverridden(base: Texts, override: Texts): Texts {
  const out: Texts = {};
  for (const [key, value] of Object.entries(base)) {
    const o = override[key];
    if (typeof o === "string") continue;
    out[key] = isTexts(value) && isTexts(o) ? removeOverridden(value, o) : value;
  }
  return out;
}

export function mergeDeep(base: Texts, override: Texts): Texts {
  const out: Texts = { ...base };
  for (const [key, value] of Object.entries(override)) {
    const b = out[key];
    out[key] = isTexts(b) && isTexts(value) ? mergeDeep(b, value) : value;
  }
  return out;
}

// `localeFiles` by "./locales/<code>/translation.json", `brandFiles` by "./brands/<brand>/<code>.json".
export function buildResources(
  localeFiles: Record<string, Texts>,
  brandFiles: Record<string, Texts>,
  brandId: string,
): Resources {
  const locales: Record<string, Texts> = {};
  for (const [path, texts] of Object.entries(localeFiles)) {
    const code = LOCALE_PATH.exec(path)?.[1];
    if (code) locales[code] = texts;
  }
  const overrides: Record<string, Texts> = {};
  for (const [path, texts] of Object.entries(brandFiles)) {
    const m = BRAND_PATH.exec(path);
    if (m && m[1] === brandId) overrides[m[2]] = texts;
  }
  const english = overrides.en;
  const resources: Resources = {};
  for (const [code, texts] of Object.entries(locales)) {
    let t = texts;
    if (english) {
      if (code !== "en") t = removeOverridden(t, english);
      if (overrides[code]) t = mergeDeep(t, overrides[code]);
    }
    resources[code] = { translation: t };
  }
  return resources;
}
