import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../bindings";
import { changeLanguage, i18n } from "../../i18n";
import { cardStatus, catalogueOrder, currentSituation, languageSummary, legacyApplies, modelDisplayName, quantisationTag, sizeText } from "./modelFacts";

const model = (id: string, over: Partial<ModelInfo> = {}) =>
  ({ id, name: id, filename: "", source: "Local", supported_languages: ["en"], is_downloaded: false, is_custom: false, is_bundled: false, is_runnable: true, ...over }) as ModelInfo;

describe("size and quantisation tags", () => {
  it.each([
    [1536, "1.5 GB"],
    [12288, "12 GB"],
    [95.5, "95.5 MB"],
    [731, "731 MB"],
    [0, "Unknown size"],
    [Number.NaN, "Unknown size"],
  ])("%s MB reads %s", (mb, text) => expect(sizeText(mb, "en")).toBe(text));

  it.each([
    ["ggml-small-q4_k_m.gguf", "Q4_K_M"],
    ["parakeet-unified-en-0.6b-Q8_0.gguf", "Q8_0"],
    ["model.IQ3_xs.gguf", "IQ3_XS"],
    ["model_f16.gguf", "F16"],
    ["model-bf16.GGUF", "BF16"],
    ["ggml-small.bin", null],
    ["q4_0.gguf", null],
  ])("%s → %s", (file, tag) => expect(quantisationTag(file)).toBe(tag));
});

describe("catalogue", () => {
  const URL = { Url: { url: "https://x/y", sha256: null } };
  const HUB = { HuggingFace: { repo_id: "org/model", revision: "main" } };

  it("leaves out the built-in and undownloaded legacy rows, puts downloaded or custom first, then multilingual, and sets the unrunnable apart", () => {
    const rows = [
      model("hub", { source: HUB }),
      model("en-only"),
      model("builtin", { is_bundled: true }),
      model("legacy", { source: { Url: { url: "https://x/y", sha256: null } } }),
      model("multi", { supported_languages: ["en", "de"] }),
      model("native", { is_runnable: false, supported_languages: ["en", "de"] }),
      model("custom", { is_custom: true }),
      model("have", { is_downloaded: true }),
      model("legacy-have", { source: { Url: { url: "https://x/z", sha256: null } }, is_downloaded: true }),
    ];
    const { runnable, notRunnable } = catalogueOrder(rows);
    expect(runnable.map((m) => m.id)).toEqual(["custom", "have", "legacy-have", "multi", "hub", "en-only"]);
    expect(notRunnable.map((m) => m.id)).toEqual(["native"]);
  });

  // URL models are legacy only beside hub models that run: in a build whose hub models all need an
  // engine it lacks, the URL models are the ones that run, listed and without the badge.
  it.each([
    ["no hub model", [model("url", { source: URL })], false],
    ["a hub model this build cannot run", [model("url", { source: URL }), model("hub", { source: HUB, is_runnable: false })], false],
    ["a hub model that runs", [model("url", { source: URL }), model("hub", { source: HUB })], true],
  ])("with %s the URL models are legacy: %s", (_, rows, legacy) => {
    expect(legacyApplies(rows)).toBe(legacy);
    expect(catalogueOrder(rows).runnable.some((m) => m.id === "url")).toBe(!legacy);
  });

  it.each([
    [{ extracting: true }, "extracting"],
    [{ verifying: true }, "verifying"],
    [{ downloading: true }, "downloading"],
    [{ switching: true }, "switching"],
    [{ current: true }, "active"],
    [{ downloaded: true }, "available"],
    [{}, "downloadable"],
  ])("card state %j is %s", (flags: Record<string, boolean>, state) => {
    const m = model("m", { is_downloaded: flags.downloaded === true });
    const has = (f: string) => new Set(flags[f] ? ["m"] : []);
    expect(cardStatus(m, { extractingModels: has("extracting"), verifyingModels: has("verifying"), downloadingModels: has("downloading"), currentModel: flags.current ? "m" : "x" }, flags.switching ? "m" : null)).toBe(state);
  });

  it.each([
    [[model("b", { is_bundled: true })], "b", "builtIn"],
    [[model("b", { is_bundled: true }), model("o", { is_downloaded: true })], "o", "otherWithBuiltIn"],
    [[model("o", { is_downloaded: true })], "o", "otherNoBuiltIn"],
    [[model("o")], "o", "none"],
  ])("situation %#", (models, current, situation) => expect(currentSituation(models, current)).toBe(situation));
});

describe("names and languages", () => {
  it("names a catalogue model by its own text even when its id holds dots", () => {
    expect(modelDisplayName(model("parakeet-tdt-0.6b-v3", { name: "raw" }))).toBe("Parakeet V3");
    expect(modelDisplayName(model("unknown-one", { name: "Raw name" }))).toBe("Raw name");
  });

  it.each([
    [["zh", "zh-Hans", "zh-Hant"], "Chinese only"],
    [["xx"], "xx only"],
    [["en", "de", "de-AT"], "2 languages"],
  ])("%j reads %s", (languages, text) => expect(languageSummary(model("m", { supported_languages: languages }), i18n.t)).toBe(text));

  it.each([
    ["de", ["en"], "Nur Englisch"],
    ["ja", ["en"], "英語のみ"],
    ["fr", ["de"], "Allemand uniquement"],
    ["es", ["en"], "Solo inglés"],
    ["de", ["xx"], "Nur xx"],
  ])("on a %s page, %j reads %s", async (language, languages, text) => {
    const before = i18n.language;
    await changeLanguage(language);
    try {
      expect(languageSummary(model("m", { supported_languages: languages }), i18n.t)).toBe(text);
    } finally {
      await changeLanguage(before);
    }
  });
});
