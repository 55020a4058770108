// The history page's rules that do not draw anything: live updates, dates, times and the player.
import type { HistoryEntry, HistoryUpdatePayload } from "../../../bindings";
import { formatElapsed } from "../../../elapsedTime";

export const HISTORY_PAGE_SIZE = 30;

export function applyHistoryUpdate(list: readonly HistoryEntry[], payload: HistoryUpdatePayload): readonly HistoryEntry[] {
  if (payload.action === "added") return [payload.entry, ...list];
  if (payload.action === "updated") return list.map((e) => (e.id === payload.entry.id ? payload.entry : e));
  return list;
}

export function formatEntryDate(timestamp: unknown, language: string): string {
  const seconds = Math.trunc(Number(timestamp));
  const date = new Date(seconds * 1000);
  if (!Number.isFinite(seconds) || Number.isNaN(date.getTime())) return String(timestamp);
  try {
    return new Intl.DateTimeFormat(language || undefined, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
  } catch (error) {
    console.error("Failed to format date:", error);
    return String(timestamp);
  }
}

export const formatPlayerTime = (seconds: number) => (Number.isFinite(seconds) ? formatElapsed(seconds) : "0:00");

export function sliderFill(current: number, duration: number): number {
  if (!(duration > 0)) return 0;
  if (duration - current < 0.1) return 100;
  return (current / duration) * 100;
}

// The desktop shell's local-file address of a recording.
export const recordingUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
