// The proofreading panel's state and rules, apart from its view: suggestions from the offline
// analysis, which of them are accepted or ignored, the keyboard focus, the writing mode, and the
// corrected text handed to the owner.
import type { CleanupPrefsView, Result, SuggestionCategory, TextSuggestion, WritingMode } from "../bindings";
import { isolate } from "../outsideText";

export const CATEGORY_ORDER: readonly SuggestionCategory[] = ["correctness", "clarity"];

export type ReviewAction =
  | { type: "none" }
  | { type: "cancel" }
  | { type: "apply" }
  | { type: "applyKeepOpen" }
  | { type: "move"; delta: 1 | -1 }
  | { type: "toggle" }
  | { type: "acceptGroup" }
  | { type: "openMenu" }
  | { type: "closeMenu" }
  | { type: "neverFlag" }
  | { type: "muteRule" };

type KeyLike = { key: string; shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean };

export function mapReviewKey(e: KeyLike, ctx: { inTextField: boolean; menuOpen: boolean }): ReviewAction {
  if (e.ctrlKey || e.metaKey || e.altKey) return { type: "none" };
  if (ctx.inTextField) return e.key === "Escape" ? { type: "cancel" } : { type: "none" };
  if (ctx.menuOpen) {
    if (e.key === "Escape" || e.key === ".") return { type: "closeMenu" };
    if (e.key === "n" || e.key === "N") return { type: "neverFlag" };
    if (e.key === "t" || e.key === "T") return { type: "muteRule" };
  }
  switch (e.key) {
    case "Enter":
      return { type: e.shiftKey ? "applyKeepOpen" : "apply" };
    case "Escape":
      return { type: "cancel" };
    case "ArrowDown":
      return { type: "move", delta: 1 };
    case "ArrowUp":
      return { type: "move", delta: -1 };
    case "Tab":
      return { type: "move", delta: e.shiftKey ? -1 : 1 };
    case " ":
    case "Spacebar":
      return { type: "toggle" };
    case "a":
    case "A":
      return { type: "acceptGroup" };
    case ".":
    case "…":
    case "ContextMenu":
      return { type: "openMenu" };
    default:
      return { type: "none" };
  }
}

// Sorted by start; a suggestion overlapping a kept one, or without replacements, is dropped.
export function dropOverlaps(list: readonly TextSuggestion[]): TextSuggestion[] {
  const kept: TextSuggestion[] = [];
  let end = -Infinity;
  for (const s of [...list].sort((a, b) => a.start - b.start)) {
    if (s.start >= end && s.replacements.length > 0) {
      kept.push(s);
      end = s.end;
    }
  }
  return kept;
}

export function visibleOrder(suggestions: readonly TextSuggestion[], ignored: ReadonlySet<number>): number[] {
  const order: number[] = [];
  for (const category of CATEGORY_ORDER) {
    const indices = suggestions.map((s, i) => ({ s, i })).filter(({ s, i }) => s.category === category && !ignored.has(i));
    indices.sort((a, b) => a.s.start - b.s.start);
    order.push(...indices.map(({ i }) => i));
  }
  return order;
}

// Offsets count characters (code points), so the text is handled as a list of them.
export function correctedText(
  text: string,
  suggestions: readonly TextSuggestion[],
  accepted: ReadonlySet<number>,
  ignored: ReadonlySet<number>,
): string {
  const chars = Array.from(text);
  const applied = suggestions
    .map((s, i) => ({ s, i }))
    .filter(({ i }) => accepted.has(i) && !ignored.has(i))
    .sort((a, b) => b.s.start - a.s.start);
  for (const { s } of applied) chars.splice(s.start, s.end - s.start, ...Array.from(s.replacements[0] ?? ""));
  return chars.join("");
}

// A word "Never flag" can add: 1 to 60 letters (with their combining marks), digits or hyphens of
// any script.
export function qualifiesForNeverFlag(word: string): boolean {
  return /^[\p{L}\p{M}\p{N}-]{1,60}$/u.test(word);
}

export type PanelNotice = { message: string; undo?: () => void };

export type PanelSnapshot = {
  suggestions: TextSuggestion[];
  accepted: ReadonlySet<number>;
  ignored: ReadonlySet<number>;
  focused: number | null;
  status: "loading" | "ready" | "error";
  retryCount: number;
  writingMode: WritingMode | null;
  menuFor: number | null;
  notice: PanelNotice | null;
};

export type PanelCommands = {
  getCleanupPrefs(): Promise<CleanupPrefsView>;
  analyzeText(text: string): Promise<Result<TextSuggestion[], string>>;
  setCleanupWritingMode(mode: WritingMode): Promise<Result<CleanupPrefsView, string>>;
  addCustomDictionaryWord(word: string): Promise<Result<string[], string>>;
  removeCustomDictionaryWord(word: string): Promise<Result<string[], string>>;
  muteCleanupRule(rule: string): Promise<Result<CleanupPrefsView, string>>;
  unmuteCleanupRule(rule: string): Promise<Result<CleanupPrefsView, string>>;
};

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class PanelStore {
  private snap: PanelSnapshot = {
    suggestions: [],
    accepted: new Set(),
    ignored: new Set(),
    focused: null,
    status: "loading",
    retryCount: 0,
    writingMode: null,
    menuFor: null,
    notice: null,
  };
  private text: string | null = null;
  private analysis = 0;
  private lastResult: string | null = null;
  private readonly subscribers = new Set<() => void>();

  constructor(
    private readonly commands: PanelCommands,
    private readonly defaultMode: WritingMode,
    private readonly onResult: (text: string) => void,
  ) {}

  getSnapshot = (): PanelSnapshot => this.snap;
  subscribe = (fn: () => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private set(change: Partial<PanelSnapshot>) {
    const next = { ...this.snap, ...change };
    const order = visibleOrder(next.suggestions, next.ignored);
    if (next.focused === null || !order.includes(next.focused)) next.focused = order[0] ?? null;
    this.snap = next;
    this.reportResult();
    for (const fn of this.subscribers) fn();
  }

  private reportResult() {
    if (this.text === null) return;
    const result = correctedText(this.text, this.snap.suggestions, this.snap.accepted, this.snap.ignored);
    if (result !== this.lastResult) {
      this.lastResult = result;
      this.onResult(result);
    }
  }

  // Reads the writing mode; the brand's default when it cannot be read.
  async start(): Promise<void> {
    let mode = this.defaultMode;
    try {
      mode = (await this.commands.getCleanupPrefs()).mode;
    } catch {
      // the default mode
    }
    if (this.snap.writingMode === null) this.modeChanged(mode);
  }

  // "cleanup-prefs-changed"
  prefsChanged(view: unknown) {
    const mode = (view as CleanupPrefsView | null)?.mode;
    if (mode === "letter" || mode === "clinical_note") this.modeChanged(mode);
  }

  setText(text: string) {
    if (text === this.text) return;
    this.text = text;
    this.lastResult = null;
    void this.analyze();
  }

  retry() {
    this.set({ retryCount: this.snap.retryCount + 1 });
    void this.analyze();
  }

  private modeChanged(mode: WritingMode) {
    if (mode === this.snap.writingMode) return;
    this.set({ writingMode: mode });
    void this.analyze();
  }

  async chooseMode(mode: WritingMode) {
    if (mode === this.snap.writingMode) return;
    let chosen = mode;
    try {
      const r = await this.commands.setCleanupWritingMode(mode);
      // Not saved: the analysis keeps the stored mode, and the notice says why.
      if (r.status === "error") return this.set({ notice: { message: r.error } });
      chosen = r.data.mode;
    } catch {
      // keep the choice
    }
    this.modeChanged(chosen);
  }

  private async analyze() {
    if (this.text === null || this.snap.writingMode === null) return;
    const mine = ++this.analysis;
    const text = this.text;
    this.set({ status: "loading", suggestions: [], accepted: new Set(), ignored: new Set(), focused: null, menuFor: null, notice: null });
    let answer: Result<TextSuggestion[], string> | null = null;
    try {
      answer = await this.commands.analyzeText(text);
    } catch {
      answer = null;
    }
    if (mine !== this.analysis) return;
    if (answer?.status === "ok") {
      const suggestions = dropOverlaps(answer.data);
      const accepted = new Set(suggestions.flatMap((s, i) => (s.confident ? [i] : [])));
      this.set({ status: "ready", suggestions, accepted, focused: null });
    } else {
      this.set({ status: "error" });
    }
  }

  menuOpen = () => this.snap.menuFor !== null;

  choose(n: number, k = 0) {
    const suggestions = [...this.snap.suggestions];
    if (k !== 0) {
      const r = [...suggestions[n].replacements];
      const [picked] = r.splice(k, 1);
      suggestions[n] = { ...suggestions[n], replacements: [picked, ...r] };
    }
    this.set({ suggestions, accepted: new Set(this.snap.accepted).add(n), focused: n });
  }

  toggle(n: number) {
    const accepted = new Set(this.snap.accepted);
    if (!accepted.delete(n)) accepted.add(n);
    this.set({ accepted, focused: n });
  }

  ignore(list: readonly number[]) {
    const ignored = new Set(this.snap.ignored);
    list.forEach((i) => ignored.add(i));
    this.set({ ignored });
  }

  private unignore(list: readonly number[]) {
    const ignored = new Set(this.snap.ignored);
    list.forEach((i) => ignored.delete(i));
    this.set({ ignored, notice: null });
  }

  acceptGroup(category: SuggestionCategory) {
    const accepted = new Set(this.snap.accepted);
    this.snap.suggestions.forEach((s, i) => {
      if (s.category === category && !this.snap.ignored.has(i)) accepted.add(i);
    });
    this.set({ accepted });
  }

  setMenu(n: number | null) {
    this.set({ menuFor: n, focused: n ?? this.snap.focused });
  }

  dismissNotice() {
    this.set({ notice: null });
  }

  private groupWhere(pred: (s: TextSuggestion) => boolean): number[] {
    return this.snap.suggestions.flatMap((s, i) => (!this.snap.ignored.has(i) && pred(s) ? [i] : []));
  }

  async neverFlag(n: number) {
    this.set({ menuFor: null });
    const word = this.snap.suggestions[n].original;
    const group = this.groupWhere((s) => s.original.toLowerCase() === word.toLowerCase());
    try {
      const r = await this.commands.addCustomDictionaryWord(word);
      if (r.status === "error") return this.set({ notice: { message: r.error } });
      this.set({
        ignored: new Set([...this.snap.ignored, ...group]),
        notice: {
          message: `Added “${isolate(word)}” to My Words — it won't be flagged again.`,
          undo: () => {
            void this.commands.removeCustomDictionaryWord(word).catch(() => {});
            this.unignore(group);
          },
        },
      });
    } catch (e) {
      this.set({ notice: { message: message(e) } });
    }
  }

  async muteRule(n: number) {
    this.set({ menuFor: null });
    const { rule, rule_label } = this.snap.suggestions[n];
    const group = this.groupWhere((s) => s.rule === rule);
    try {
      const r = await this.commands.muteCleanupRule(rule);
      if (r.status === "error") return this.set({ notice: { message: r.error } });
      this.set({
        ignored: new Set([...this.snap.ignored, ...group]),
        notice: {
          message: `Turned off “${rule_label}”. Undo here or in Settings → Cleanup.`,
          undo: () => {
            void this.commands.unmuteCleanupRule(rule).catch(() => {});
            this.unignore(group);
          },
        },
      });
    } catch (e) {
      this.set({ notice: { message: message(e) } });
    }
  }

  dispatch(action: ReviewAction): boolean {
    const s = this.snap;
    if (s.status !== "ready") return false;
    switch (action.type) {
      case "move": {
        const order = visibleOrder(s.suggestions, s.ignored);
        if (order.length === 0) return false;
        const pos = s.focused === null ? -1 : order.indexOf(s.focused);
        const next = pos < 0 ? (action.delta > 0 ? 0 : order.length - 1) : (pos + action.delta + order.length) % order.length;
        this.set({ menuFor: null, focused: order[next] });
        return true;
      }
      case "toggle":
        if (s.focused === null) return false;
        this.toggle(s.focused);
        return true;
      case "acceptGroup":
        this.acceptGroup(s.focused === null ? "correctness" : s.suggestions[s.focused].category);
        return true;
      case "openMenu":
        if (s.focused === null) return false;
        this.set({ menuFor: s.focused });
        return true;
      case "closeMenu":
        this.set({ menuFor: null });
        return true;
      case "neverFlag":
        if (s.menuFor === null || !qualifiesForNeverFlag(s.suggestions[s.menuFor].original)) return false;
        void this.neverFlag(s.menuFor);
        return true;
      case "muteRule":
        if (s.menuFor === null) return false;
        void this.muteRule(s.menuFor);
        return true;
      default:
        return false;
    }
  }
}
