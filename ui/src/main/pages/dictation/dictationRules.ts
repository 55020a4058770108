// The rules of the Dictation page: the microphone test's level and texts, and which speech
// languages the current model offers.
import type { ModelInfo } from "../../../bindings";
import { languageBase, SPEECH_LANGUAGES } from "../../models/speechLanguages";

export const METER_BARS = 20;
export const HEARD_LEVEL = 0.15;

export type MicPhase = "idle" | "listening" | "done" | "error";
export type MicTest = { phase: MicPhase; level: number; heard: boolean; errorKind: "failed" | "busy" | null };
export const IDLE_TEST: MicTest = { phase: "idle", level: 0, heard: false, errorKind: null };

// A level event: rises at once, falls smoothly.
export function withLevel(test: MicTest, payload: unknown): MicTest {
  if (test.phase !== "listening") return test;
  const raw = typeof payload === "number" && !Number.isNaN(payload) ? payload : 0;
  const n = Math.min(1, Math.max(0, raw));
  const level = n >= test.level ? n : test.level * 0.8 + n * 0.2;
  return { ...test, level, heard: test.heard || n >= HEARD_LEVEL };
}

export function litBars(level: number): number {
  if (typeof level !== "number" || Number.isNaN(level) || level <= 0.03) return 0;
  return Math.min(METER_BARS, Math.max(1, Math.ceil(Math.min(level, 1) * METER_BARS)));
}

export type Tone = "accent" | "muted" | "warning" | "error";
export function meterText(test: MicTest): { key: string; tone: Tone } {
  const k = (s: string) => `settings.dictationPage.mic.meter.${s}`;
  switch (test.phase) {
    case "listening":
      return test.heard ? { key: k("detected"), tone: "accent" } : { key: k("listening"), tone: "muted" };
    case "done":
      return test.heard ? { key: k("detected"), tone: "accent" } : { key: k("nothing"), tone: "warning" };
    case "error":
      return test.errorKind === "busy" ? { key: k("busy"), tone: "warning" } : { key: k("error"), tone: "error" };
    default:
      return { key: k("idle"), tone: "muted" };
  }
}

type LanguageModel = Pick<ModelInfo, "supported_languages" | "supports_language_detection" | "supports_language_selection" | "supports_translation">;

const detects = (m: LanguageModel) => m.supports_language_detection !== false;

export function offersLanguageChoice(m: LanguageModel): boolean {
  const bases = [...new Set((m.supported_languages ?? []).map(languageBase))];
  return m.supports_language_selection || (bases.length === 1 && bases[0] === "zh");
}

export function offeredLanguages(m: LanguageModel): { code: string; label: string }[] {
  const table = SPEECH_LANGUAGES.filter((l) => l.code !== "zh");
  const s = m.supported_languages ?? [];
  if (s.length === 0) return table;
  const bases = new Set(s.map(languageBase));
  return table.filter((l) => (l.code === "auto" ? detects(m) : bases.has(languageBase(l.code))));
}

export function effectiveLanguage(stored: string | null | undefined, m: LanguageModel): string {
  const s = m.supported_languages ?? [];
  const l = stored || "auto";
  if (s.length === 0) return l;
  if (l !== "auto" && s.some((c) => languageBase(c) === languageBase(l))) return l;
  if (detects(m)) return "auto";
  if (s.some((c) => languageBase(c) === "en")) return "en";
  return languageBase(s[0]);
}
