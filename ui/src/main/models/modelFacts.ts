// What a model row shows and where it stands: card state, catalogue order, size and quantisation
// tags, language summary, and whether this build can run it.
import type { TFunction } from "i18next";
import type { ModelInfo } from "../../bindings";
import { i18n } from "../../i18n";
import type { ModelState } from "../stores/modelStore";
import { distinctBases, languageNameIn } from "./speechLanguages";

export type ModelCardStatus = "downloadable" | "available" | "active" | "downloading" | "verifying" | "extracting" | "switching";

export const isLegacy = (m: ModelInfo) => typeof m.source === "object" && m.source !== null && "Url" in m.source;
const isHubModel = (m: ModelInfo) => typeof m.source === "object" && m.source !== null && "HuggingFace" in m.source;

// Whether the URL models are the older kind in this build: some model of the catalogue's own kind
// (from the model hub) can run. Where none can, the URL models are the ones that run: they carry no
// "Legacy" badge and are listed as any other model.
export const legacyApplies = (models: readonly ModelInfo[]) => models.some((m) => isHubModel(m) && isRunnable(m));

// A model of an engine family this build lacks; older native sides without the field run all.
export const isRunnable = (m: ModelInfo) => m.is_runnable !== false;

export function cardStatus(m: ModelInfo, s: Pick<ModelState, "extractingModels" | "verifyingModels" | "downloadingModels" | "currentModel">, switchingTo: string | null): ModelCardStatus {
  if (s.extractingModels.has(m.id)) return "extracting";
  if (s.verifyingModels.has(m.id)) return "verifying";
  if (s.downloadingModels.has(m.id)) return "downloading";
  if (switchingTo === m.id) return "switching";
  if (m.id === s.currentModel) return "active";
  if (m.is_downloaded) return "available";
  return "downloadable";
}

// The catalogue below the built-in model: downloaded or custom first, then multilingual, then the
// native side's order; models this build cannot run come last, in a group of their own.
export function catalogueOrder(models: readonly ModelInfo[]): { runnable: ModelInfo[]; notRunnable: ModelInfo[] } {
  const legacy = legacyApplies(models);
  const listed = models
    .map((m, i) => ({ m, i }))
    .filter(({ m }) => !m.is_bundled && !(legacy && isLegacy(m) && !m.is_downloaded));
  const rank = ({ m, i }: { m: ModelInfo; i: number }) => [m.is_downloaded || m.is_custom ? 0 : 1, m.supported_languages.length > 1 ? 0 : 1, i];
  listed.sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    for (let k = 0; k < ra.length; k++) if (ra[k] !== rb[k]) return ra[k] - rb[k];
    return 0;
  });
  const ordered = listed.map(({ m }) => m);
  return { runnable: ordered.filter(isRunnable), notRunnable: ordered.filter((m) => !isRunnable(m)) };
}

export type Situation = "builtIn" | "otherWithBuiltIn" | "otherNoBuiltIn" | "none";

export function currentSituation(models: readonly ModelInfo[], currentModel: string): Situation {
  const builtIn = models.find((m) => m.is_bundled);
  if (builtIn) return builtIn.id === currentModel ? "builtIn" : "otherWithBuiltIn";
  return models.find((m) => m.id === currentModel)?.is_downloaded ? "otherNoBuiltIn" : "none";
}

export function sizeText(sizeMb: number, locale?: string): string {
  if (!Number.isFinite(sizeMb) || sizeMb <= 0) return "Unknown size";
  const format = (v: number, digits: number) => new Intl.NumberFormat(locale, { maximumFractionDigits: digits, minimumFractionDigits: 0 }).format(v);
  if (sizeMb >= 1024) {
    const gb = sizeMb / 1024;
    return `${format(gb, gb < 10 ? 1 : 0)} GB`;
  }
  return `${format(sizeMb, sizeMb < 100 ? 1 : 0)} MB`;
}

const QUANT = /[._-](IQ\d+_[A-Za-z0-9]+|Q\d+(?:_[A-Za-z0-9]+)*|BF16|F16|F32)\.gguf$/i;

export function quantisationTag(filename: string): string | null {
  const m = QUANT.exec(filename);
  return m ? m[1].toUpperCase() : null;
}

export function languageSummary(m: ModelInfo, t: TFunction): string | null {
  const bases = distinctBases(m.supported_languages);
  if (bases.length === 0) return null;
  if (bases.length === 1) {
    const name = languageNameIn(bases[0], i18n.language);
    const sentence = t("modelSelector.capabilities.languageOnly", { language: name });
    // A caption begins with a capital, also where the language's name comes first ("Anglais
    // uniquement", but "Solo inglés"); a bare code stays as it is.
    if (name === bases[0] || !sentence.startsWith(name)) return sentence;
    return sentence.charAt(0).toLocaleUpperCase(i18n.language) + sentence.slice(1);
  }
  return t("modelSelector.capabilities.languageCount", { total: bases.length });
}

// The catalogue's own texts for a model id; ids hold dots ("parakeet-tdt-0.6b-v3"), so they are
// looked up as one path step rather than through a dotted key.
function catalogueText(id: string, field: "name" | "description"): string | undefined {
  for (const language of [...i18n.languages, "en"]) {
    const bundle = i18n.getResourceBundle(language, "translation") as { onboarding?: { models?: Record<string, Record<string, string>> } } | undefined;
    const text = bundle?.onboarding?.models?.[id]?.[field];
    if (text) return text;
  }
  return undefined;
}

export function modelDisplayName(m: ModelInfo, _t?: TFunction): string {
  return catalogueText(m.id, "name") ?? m.name;
}

export function modelDescription(m: ModelInfo, t: TFunction): string {
  if (m.is_custom) return t("onboarding.customModelDescription");
  return catalogueText(m.id, "description") ?? m.description;
}
