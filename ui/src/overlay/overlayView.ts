// The recording overlay's view helpers.

export const HINT_DEFAULT_MS = 1600;
export const MAIN_SECTION_FOR_MIC = "general";
export const OPEN_SECTION_EVENT = "open-section";
export const LIVE_TEXT_MAX_CHARS = 1500;
export const PHRASE_NOTICE_MS = 4500;
export const NOTICE_SLACK_CHARS = 24;
export const STICK_DISTANCE_PX = 16;
export const TIMER_TICK_MS = 1000;
export const LEVEL_COUNT = 16;
export const LIVE_WAVE = { count: 9, min: 3, max: 28 } as const;
export const COMPACT_WAVE = { count: 5, min: 3, max: 16 } as const;

export type OverlayState = "starting" | "recording" | "streaming" | "transcribing" | "processing" | "checking" | "error" | "hint" | (string & {});
export type Tone = "accent" | "muted" | "error";
export type ErrorKind =
  | "no_input_device"
  | "microphone_permission_denied"
  | "sound_server_unavailable"
  | "microphone_stopped"
  | "unknown";
export type Notice = { label: string | null; fields: number };
export type Hint = { key: string; count?: number; values?: Record<string, string> };

function clamp(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

export function smoothLevels(old: readonly number[], next: readonly unknown[]): number[] {
  const n = Math.max(old.length, next.length);
  return Array.from({ length: n }, (_, i) => 0.7 * clamp(old[i]) + 0.3 * clamp(next[i]));
}

// The centre bar shows the first level at full height, the outer bars later levels at down to 60 %.
export function mirrorLevels(levels: readonly number[], count: number): number[] {
  const middle = (count - 1) / 2;
  return Array.from({ length: count }, (_, a) => {
    const d = Math.abs(a - middle);
    const index = Math.min(Math.round(d), Math.max(levels.length - 1, 0));
    const factor = middle === 0 ? 1 : 1 - (0.4 * d) / middle;
    return clamp(levels[index]) * factor;
  });
}

export function barHeight(value: number, min: number, max: number): number {
  return Math.round(min + Math.pow(clamp(value), 0.7) * (max - min));
}

const isSpace = (c: string) => /\s/u.test(c);

// The last `max` characters (code points) of the live text, starting at a word: whole words are
// dropped at the start. A text with no white space after the cut (Chinese, Japanese) is cut at
// exactly `max` characters from its end.
export function clipLiveText(committed: string, tentative: string, max = LIVE_TEXT_MAX_CHARS): { solid: string; pending: string } {
  const solidChars = Array.from(committed);
  const pendingChars = Array.from(tentative);
  const all = [...solidChars, ...pendingChars];
  if (all.length <= max) return { solid: committed, pending: tentative };
  const first = all.length - max;
  let cut = first;
  while (cut < all.length && !isSpace(all[cut - 1])) cut++;
  while (cut < all.length && isSpace(all[cut])) cut++;
  if (cut >= all.length) cut = first;
  if (cut < solidChars.length) return { solid: solidChars.slice(cut).join(""), pending: tentative };
  return { solid: "", pending: pendingChars.slice(cut - solidChars.length).join("") };
}

export function parsePhraseInserted(payload: unknown): Notice | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const p = payload as { label?: unknown; fields?: unknown };
  const fields = typeof p.fields === "number" && Number.isFinite(p.fields) ? Math.max(0, Math.floor(p.fields)) : 0;
  const label = typeof p.label === "string" && p.label.trim() !== "" ? p.label.trim() : null;
  return { label, fields };
}

// A hint event: {key, count, ms} or a bare key; null when it names no hint.
export function parseHint(payload: unknown): { hint: Hint; ms: number } | null {
  if (typeof payload === "string") return payload ? { hint: { key: payload }, ms: HINT_DEFAULT_MS } : null;
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { key?: unknown; count?: unknown; ms?: unknown; values?: unknown };
  if (typeof p.key !== "string" || p.key === "") return null;
  const hint: Hint = { key: p.key };
  if (typeof p.count === "number" && Number.isFinite(p.count)) hint.count = p.count;
  if (typeof p.values === "object" && p.values !== null && !Array.isArray(p.values)) {
    const values = Object.entries(p.values).filter((e): e is [string, string] => typeof e[1] === "string");
    if (values.length > 0) hint.values = Object.fromEntries(values);
  }
  const ms = typeof p.ms === "number" && Number.isFinite(p.ms) && p.ms >= 0 ? p.ms : HINT_DEFAULT_MS;
  return { hint, ms };
}

export function parseErrorKind(payload: unknown): string {
  const kind = typeof payload === "object" && payload !== null ? (payload as { kind?: unknown }).kind : undefined;
  return typeof kind === "string" ? kind : "unknown";
}

// The texts of each error kind under overlay.error; any other kind is "unknown".
const ERROR_TEXTS: Record<ErrorKind, string> = {
  no_input_device: "noInput",
  microphone_permission_denied: "blocked",
  sound_server_unavailable: "soundServer",
  microphone_stopped: "stopped",
  unknown: "failed",
};

export function overlayErrorInfo(kind: string): { kind: ErrorKind; labelKey: string; bodyKey: string } {
  const k: ErrorKind = Object.hasOwn(ERROR_TEXTS, kind) ? (kind as ErrorKind) : "unknown";
  const n = ERROR_TEXTS[k];
  return { kind: k, labelKey: `overlay.error.${n}.label`, bodyKey: `overlay.error.${n}.body` };
}

export function overlayStatus(
  state: OverlayState,
  phase: "listening" | "working",
  workKind: "transcribing" | "polishing",
  noticeShown: boolean,
  errorKind: string,
): { labelKey: string; tone: Tone; working: boolean } {
  if (state === "error") return { labelKey: overlayErrorInfo(errorKind).labelKey, tone: "error", working: false };
  // A selected text being proofread (the review and cleanup shortcuts).
  if (state === "checking") return { labelKey: "overlay.status.checking", tone: "accent", working: true };
  // A dictation whose microphone is being opened.
  if (state === "starting") return { labelKey: "overlay.status.starting", tone: "accent", working: true };
  const working = state === "transcribing" || state === "processing" || (state === "streaming" && phase === "working");
  if (noticeShown) return { labelKey: "overlay.status.phraseInserted", tone: "accent", working };
  if (working) {
    const polishing = state === "processing" || (state === "streaming" && workKind === "polishing");
    return { labelKey: polishing ? "overlay.status.polishing" : "overlay.status.finishing", tone: "accent", working: true };
  }
  return { labelKey: "overlay.status.listening", tone: "accent", working: false };
}

export function finishHintKey(pushToTalk: boolean, hasKeys: boolean): string {
  if (pushToTalk) return hasKeys ? "overlay.footer.releaseToFinish" : "overlay.footer.releaseNoKeys";
  return hasKeys ? "overlay.footer.pressToFinish" : "overlay.footer.pressNoKeys";
}

export function hintTextKey(hint: Hint): string {
  return `overlay.fieldHint.${hint.key}`;
}

// What fills the hint text's places: its count and its named values.
export function hintTextValues(hint: Hint): Record<string, string | number> {
  return { ...hint.values, ...(hint.count !== undefined ? { count: hint.count } : {}) };
}
