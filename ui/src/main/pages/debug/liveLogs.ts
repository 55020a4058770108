// The live view of the program's log records: records are gathered as they come and drawn in
// batches every 250 ms, so that a burst of records costs at most four draws a second.
import { listen } from "../../../shell";
import { ExternalStore } from "../../stores/externalStore";

export const LOG_EVENT = "log://log";
export const MAX_LINES = 1000;
export const DRAW_INTERVAL_MS = 250;

export type LogLine = { id: number; level: number; time: string; message: string };
export type LiveLogState = { lines: readonly LogLine[]; paused: boolean };

const TAGS: Record<number, string> = { 1: "TRACE", 2: "DEBUG", 3: "INFO", 4: "WARN", 5: "ERROR" };
export function levelTag(level: number): string {
  return TAGS[level] ?? "LOG";
}

const two = (n: number) => String(n).padStart(2, "0");
export function clockTime(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function copyText(lines: readonly LogLine[]): string {
  return lines.map((l) => `${l.time} ${levelTag(l.level)} ${l.message}`).join("\n");
}

const keepLast = <T>(list: T[]) => (list.length > MAX_LINES ? list.slice(list.length - MAX_LINES) : list);

export class LiveLogFeed extends ExternalStore<LiveLogState> {
  private pending: LogLine[] = [];
  private nextId = 1;
  private timer: ReturnType<typeof setInterval> | null = null;
  private unlisten: (() => void) | null = null;
  private stopped = false;

  constructor(private readonly now: () => Date = () => new Date()) {
    super({ lines: [], paused: false });
  }

  // Starts listening and drawing; stop() ends both.
  start() {
    this.stopped = false;
    this.timer = setInterval(() => this.flush(), DRAW_INTERVAL_MS);
    void listen<{ level: number; message: string }>(LOG_EVENT, (e) => this.add(e.payload)).then((stop) => {
      if (this.stopped) stop();
      else this.unlisten = stop;
    });
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.unlisten?.();
    this.unlisten = null;
  }

  add(record: { level: number; message: string } | null | undefined) {
    if (!record) return;
    const message = typeof record.message === "string" ? record.message : String(record.message ?? "");
    this.pending.push({ id: this.nextId++, level: Number(record.level), time: clockTime(this.now()), message });
    if (this.pending.length > MAX_LINES) this.pending.splice(0, this.pending.length - MAX_LINES);
  }

  flush() {
    if (this.state.paused || this.pending.length === 0) return;
    const lines = keepLast([...this.state.lines, ...this.pending]);
    this.pending = [];
    this.set({ lines });
  }

  setPaused(paused: boolean) {
    if (paused !== this.state.paused) this.set({ paused });
  }

  clear() {
    this.pending = [];
    this.set({ lines: [] });
  }
}
