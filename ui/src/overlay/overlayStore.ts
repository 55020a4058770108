// The recording overlay's state, driven by the native side's events. Kept outside the view so that
// it lives while the window is hidden and can be driven directly.
import type { AppSettings } from "../bindings";
import { splitBindingKeys } from "../keys/keys";
import {
  LEVEL_COUNT,
  NOTICE_SLACK_CHARS,
  PHRASE_NOTICE_MS,
  TIMER_TICK_MS,
  parseErrorKind,
  parseHint,
  parsePhraseInserted,
  smoothLevels,
  type Hint,
  type Notice,
  type OverlayState,
} from "./overlayView";

export type OverlayPrefs = {
  position: "top" | "bottom";
  pushToTalk: boolean;
  finishKeys: string[];
  nextFieldKeys: string[];
};

export type OverlaySnapshot = {
  visible: boolean;
  state: OverlayState;
  levels: number[];
  liveText: { committed: string; tentative: string };
  phase: "listening" | "working";
  workKind: "transcribing" | "polishing";
  elapsedSeconds: number;
  showCount: number;
  // Counted up by every show of the window (showCount only by a new card).
  shows: number;
  prefs: OverlayPrefs;
  hint: Hint | null;
  notice: Notice | null;
  noticeStartLength: number;
  committedLength: number;
  errorKind: string;
};

export type OverlayDeps = {
  // Waits for the interface language to follow the settings.
  syncLanguage(): Promise<void>;
  // The settings, or null when they cannot be read.
  readSettings(): Promise<AppSettings | null>;
};

const zeros = () => new Array<number>(LEVEL_COUNT).fill(0);

export function initialOverlayState(): OverlaySnapshot {
  return {
    visible: false,
    state: "recording",
    levels: zeros(),
    liveText: { committed: "", tentative: "" },
    phase: "listening",
    workKind: "transcribing",
    elapsedSeconds: 0,
    showCount: 0,
    shows: 0,
    prefs: { position: "bottom", pushToTalk: false, finishKeys: [], nextFieldKeys: [] },
    hint: null,
    notice: null,
    noticeStartLength: 0,
    committedLength: 0,
    errorKind: "unknown",
  };
}

export function prefsFromSettings(s: AppSettings): OverlayPrefs {
  const keysOf = (id: string) => splitBindingKeys(s.bindings?.[id]?.current_binding);
  return {
    position: s.overlay_position === "top" ? "top" : "bottom",
    pushToTalk: s.push_to_talk === true,
    finishKeys: keysOf("transcribe"),
    nextFieldKeys: keysOf("next_field"),
  };
}

const codePoints = (s: string) => Array.from(s).length;
const text = (v: unknown) => (typeof v === "string" ? v : "");

export class OverlayStore {
  private snap = initialOverlayState();
  private readonly subscribers = new Set<() => void>();
  private sequence = 0;
  private hintTimer: ReturnType<typeof setTimeout> | undefined;
  // The hint's time is over while its own card still shows it.
  private hintLapsed = false;
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;
  private tickTimer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly deps: OverlayDeps) {}

  getSnapshot = (): OverlaySnapshot => this.snap;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private set(change: Partial<OverlaySnapshot>) {
    this.snap = { ...this.snap, ...change };
    this.updateTimer();
    for (const fn of this.subscribers) fn();
  }

  // "show-overlay": applied after the language and the settings were read, unless a newer show or
  // a hide came meanwhile.
  async show(payload: unknown): Promise<void> {
    const mine = ++this.sequence;
    const state = text(payload) as OverlayState;
    try {
      await this.deps.syncLanguage();
    } catch {
      // the language stays as it is
    }
    let prefs = this.snap.prefs;
    try {
      const settings = await this.deps.readSettings();
      if (settings) prefs = prefsFromSettings(settings);
    } catch {
      // the previous preferences stay
    }
    if (mine !== this.sequence) return;
    // The card of a dictation whose microphone was being opened goes on as its recording card.
    const opened = this.snap.state === "starting" && this.snap.visible && (state === "recording" || state === "streaming");
    const change: Partial<OverlaySnapshot> = { prefs, state, visible: true, shows: this.snap.shows + 1 };
    if (state === "starting" || state === "recording" || state === "streaming") {
      this.clearNotice();
      clearInterval(this.tickTimer);
      this.tickTimer = undefined;
      Object.assign(change, {
        liveText: { committed: "", tentative: "" },
        committedLength: 0,
        phase: "listening",
        workKind: "transcribing",
        elapsedSeconds: 0,
        notice: null,
        levels: zeros(),
      });
    }
    if (state !== "hint" && this.hintLapsed) {
      this.hintLapsed = false;
      change.hint = null;
    }
    if (state !== "transcribing" && state !== "processing" && !opened) change.showCount = this.snap.showCount + 1;
    this.set(change);
  }

  hide() {
    ++this.sequence;
    this.set({ visible: false });
  }

  // A hint on a dictation's card goes after its time; a card shown for the hint alone keeps its text
  // until the window is gone (the native side hides it after the same time), and the next card
  // starts without it.
  hintReceived(payload: unknown) {
    const parsed = parseHint(payload);
    if (!parsed) return;
    clearTimeout(this.hintTimer);
    this.hintLapsed = false;
    this.hintTimer = setTimeout(() => {
      this.hintTimer = undefined;
      if (this.snap.state === "hint") this.hintLapsed = true;
      else this.set({ hint: null });
    }, parsed.ms);
    this.set({ hint: parsed.hint });
  }

  micLevel(payload: unknown) {
    this.set({ levels: smoothLevels(this.snap.levels, Array.isArray(payload) ? payload : []) });
  }

  streamText(payload: unknown) {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as { committed?: unknown; tentative?: unknown };
    const liveText = { committed: text(p.committed), tentative: text(p.tentative) };
    const committedLength = codePoints(liveText.committed);
    const change: Partial<OverlaySnapshot> = { liveText, committedLength };
    if (this.snap.notice && committedLength - this.snap.noticeStartLength > NOTICE_SLACK_CHARS) {
      this.clearNotice();
      change.notice = null;
    }
    this.set(change);
  }

  streamPhase(payload: unknown) {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as { phase?: unknown; kind?: unknown };
    const change: Partial<OverlaySnapshot> = {};
    if (p.phase === "listening" || p.phase === "working") change.phase = p.phase;
    if (p.kind === "transcribing" || p.kind === "polishing") change.workKind = p.kind;
    this.set(change);
  }

  phraseInserted(payload: unknown) {
    const notice = parsePhraseInserted(payload);
    if (!notice) return;
    this.clearNotice();
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = undefined;
      this.set({ notice: null });
    }, PHRASE_NOTICE_MS);
    this.set({ notice, noticeStartLength: this.snap.committedLength });
  }

  overlayError(payload: unknown) {
    this.set({ errorKind: parseErrorKind(payload) });
  }

  dispose() {
    clearTimeout(this.hintTimer);
    this.clearNotice();
    clearInterval(this.tickTimer);
    this.tickTimer = undefined;
    this.subscribers.clear();
  }

  private clearNotice() {
    clearTimeout(this.noticeTimer);
    this.noticeTimer = undefined;
  }

  // The live card's timer runs while it listens.
  private updateTimer() {
    const running = this.snap.state === "streaming" && this.snap.visible && this.snap.phase === "listening";
    if (running && this.tickTimer === undefined) {
      this.tickTimer = setInterval(() => this.set({ elapsedSeconds: this.snap.elapsedSeconds + 1 }), TIMER_TICK_MS);
    } else if (!running && this.tickTimer !== undefined) {
      clearInterval(this.tickTimer);
      this.tickTimer = undefined;
    }
  }
}
