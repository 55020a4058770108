// What the home page shows, from the phrases, usage counts, settings and speech status.
import type { AppSettings, AudioDevice, PhraseRecord, PhraseUsage, UsageSummary } from "../../bindings";
import { chosenEntry } from "../stores/settingsStore";
import type { SpeechKind } from "../status/speechStatus";

export const HOME_PHRASES = 5;
const LABEL_LIMIT = 80;

export function expansionFirstLineLabel(expansion: string): string {
  const line = expansion.split(/\r?\n/).map((l) => l.trim()).find((l) => l.length > 0) ?? "";
  if ([...line].length <= LABEL_LIMIT) return line;
  return [...line].slice(0, LABEL_LIMIT - 1).join("").trimEnd() + "…";
}

export type PhraseRow = { id: number; trigger: string; spoken: boolean; label: string };

export function phraseRow(p: PhraseRecord): PhraseRow {
  const title = p.title.trim();
  const label = title || expansionFirstLineLabel(p.expansion);
  if (p.key) return { id: p.id, trigger: `.${p.key}`, spoken: false, label };
  if (p.aliases.length > 0) return { id: p.id, trigger: p.aliases[0], spoken: true, label };
  return { id: p.id, trigger: "", spoken: false, label };
}

// Most used first (when counts are known), favourites before the rest, at most five.
export function homePhrases(phrases: readonly PhraseRecord[], usage: readonly PhraseUsage[] | null): PhraseRow[] {
  let ordered = phrases.map((p, i) => ({ p, i }));
  if (usage && usage.length > 0) {
    const byId = new Map(usage.map((u) => [u.phrase_id, u]));
    ordered = [...ordered].sort((a, b) => {
      const ua = byId.get(a.p.id);
      const ub = byId.get(b.p.id);
      return (ub?.inserted_count ?? 0) - (ua?.inserted_count ?? 0) || (ub?.last_inserted_at ?? 0) - (ua?.last_inserted_at ?? 0) || a.i - b.i;
    });
  }
  const favourites = ordered.filter(({ p }) => p.favorite);
  const others = ordered.filter(({ p }) => !p.favorite);
  return [...favourites, ...others].slice(0, HOME_PHRASES).map(({ p }) => phraseRow(p));
}

export type Hero = { tone: "ready" | "busy" | "error"; titleKey: string; heroTitleKey: string; bodyKey: string; showsShortcut: boolean; progress: boolean; action: "setShortcut" | "fix" | null };

export function heroFor(kind: SpeechKind, hasShortcut: boolean): Hero {
  switch (kind) {
    case "ready":
      return { tone: "ready", titleKey: "home.title.ready", heroTitleKey: "home.hero.ready.title", bodyKey: hasShortcut ? "home.hero.ready.body" : "home.hero.ready.noShortcut", showsShortcut: hasShortcut, progress: false, action: hasShortcut ? null : "setShortcut" };
    case "downloading":
      return { tone: "busy", titleKey: "home.title.busy", heroTitleKey: "home.hero.downloading.title", bodyKey: "home.hero.downloading.body", showsShortcut: false, progress: true, action: null };
    case "loading":
    case "preparing":
      return { tone: "busy", titleKey: "home.title.busy", heroTitleKey: "home.hero.preparing.title", bodyKey: "home.hero.preparing.body", showsShortcut: false, progress: false, action: null };
    case "missing":
      return { tone: "error", titleKey: "home.title.error", heroTitleKey: "home.hero.missing.title", bodyKey: "home.hero.missing.body", showsShortcut: false, progress: false, action: "fix" };
    case "error":
      return { tone: "error", titleKey: "home.title.error", heroTitleKey: "home.hero.error.title", bodyKey: "home.hero.error.body", showsShortcut: false, progress: false, action: "fix" };
  }
}

export type WeekFigures = { words: number; phrases: number; dictations: number; since: string | null };

export function weekFigures(summary: UsageSummary | null): WeekFigures | null {
  if (!summary || !summary.enabled || summary.first_recorded_day === null) return null;
  return {
    words: summary.words_dictated,
    phrases: summary.phrases_inserted,
    dictations: summary.dictations,
    since: summary.counting_since && summary.counting_since >= summary.window_start ? summary.counting_since : null,
  };
}

export function historySavingOff(settings: AppSettings | null): boolean {
  if (!settings) return false;
  return (settings.recording_retention_period ?? "preserve_limit") === "preserve_limit" && settings.history_limit === 0;
}

export function usageCountingOn(settings: AppSettings | null): boolean {
  return settings !== null && settings.usage_counts_enabled !== false;
}

// The chosen microphone's name as the device list gives it (the stored choice itself while the list
// does not name it); none for the system default.
export function microphoneName(settings: AppSettings | null, devices: AudioDevice[]): string | null {
  const name = settings?.selected_microphone;
  if (!name || name.toLowerCase() === "default") return null;
  const entry = chosenEntry(name, devices);
  return entry && entry.choice !== "default" ? entry.name : name;
}

// "Today, 9:05", "Yesterday, 18:40", "Mar 3, 9:05" or "Mar 3, 2025, 9:05".
export function relativeTimeParts(timestampSeconds: number, now: Date, locale: string): { key: "today" | "yesterday" | "onDate"; time: string; date: string } {
  const when = new Date(timestampSeconds * 1000);
  const time = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(when);
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (day(when) === day(now)) return { key: "today", time, date: "" };
  if (day(when) === day(yesterday)) return { key: "yesterday", time, date: "" };
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (when.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return { key: "onDate", time, date: new Intl.DateTimeFormat(locale, options).format(when) };
}
