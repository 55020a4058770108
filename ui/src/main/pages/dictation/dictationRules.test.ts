import { describe, expect, it } from "vitest";
import { effectiveLanguage, IDLE_TEST, litBars, meterText, offeredLanguages, offersLanguageChoice, withLevel, type MicTest } from "./dictationRules";

describe("microphone meter", () => {
  it.each([
    [0.03, 0],
    [0.031, 1],
    [0.5, 10],
    [1.5, 20],
    [Number.NaN, 0],
  ])("level %s lights %s bars", (level, bars) => {
    expect(litBars(level)).toBe(bars);
  });

  it("rises at once, falls smoothly, and hears from 0.15", () => {
    let test: MicTest = { ...IDLE_TEST, phase: "listening" };
    test = withLevel(test, 0.14);
    expect(test).toMatchObject({ level: 0.14, heard: false });
    test = withLevel(test, "loud");
    expect(test.level).toBeCloseTo(0.112);
    test = withLevel(test, 3);
    expect(test).toMatchObject({ level: 1, heard: true });
    expect(withLevel(IDLE_TEST, 1)).toBe(IDLE_TEST);
  });

  it.each<[Partial<MicTest>, string]>([
    [{ phase: "done", heard: false }, "nothing"],
    [{ phase: "done", heard: true }, "detected"],
    [{ phase: "listening", heard: false }, "listening"],
    [{ phase: "error", errorKind: "busy" }, "busy"],
    [{ phase: "error", errorKind: "failed" }, "error"],
    [{ phase: "idle" }, "idle"],
  ])("%j reads %s", (test, key) => {
    expect(meterText({ ...IDLE_TEST, ...test }).key).toBe(`settings.dictationPage.mic.meter.${key}`);
  });
});

const model = (supported_languages: string[], detection: boolean, selection = true) => ({
  supported_languages,
  supports_language_detection: detection,
  supports_language_selection: selection,
  supports_translation: false,
});

describe("speech languages of the current model", () => {
  it("an English-only model without detection shows English for auto", () => {
    expect(effectiveLanguage("auto", model(["en"], false))).toBe("en");
    expect(offeredLanguages(model(["en"], false)).map((l) => l.code)).toEqual(["en"]);
  });

  it("a model of simplified and traditional Chinese offers both, and Auto Detect when it detects", () => {
    const m = model(["zh-Hans", "zh-Hant"], true, false);
    expect(offersLanguageChoice(m)).toBe(true);
    expect(offeredLanguages(m).map((l) => l.label)).toEqual(["Auto Detect", "Chinese (Simplified)", "Chinese (Traditional)"]);
    expect(offeredLanguages(model(["zh-Hans", "zh-Hant"], false, false)).map((l) => l.code)).toEqual(["zh-Hans", "zh-Hant"]);
  });

  it("keeps a stored language the model has, else falls back", () => {
    expect(effectiveLanguage("de", model(["de", "en"], false))).toBe("de");
    expect(effectiveLanguage("fr", model(["de", "en"], true))).toBe("auto");
    expect(effectiveLanguage("fr", model(["de-DE"], false))).toBe("de");
    expect(effectiveLanguage("fr", model([], false))).toBe("fr");
  });
});
