import { act, cleanup, render, screen } from "@testing-library/react";
import i18next from "i18next";
import { Profiler } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslator } from "../../../i18n";
import { resources } from "../../../i18n";
import { copyText, levelTag, LiveLogFeed, MAX_LINES } from "./liveLogs";
import { LiveLogs } from "./LiveLogs";

type Handler = (e: { event: string; id: number; payload: unknown }) => void;
const handlers = new Map<string, Set<Handler>>();
window.__CORVANE__ = {
  invoke: async () => ({ status: "ok", data: null }),
  listen: (event: string, handler: Handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => void handlers.get(event)!.delete(handler);
  },
  emit: async () => {},
  emitTo: async () => {},
};
const log = (level: number, message: string) => {
  for (const h of handlers.get("log://log") ?? []) h({ event: "log://log", id: 0, payload: { level, message } });
};
const listening = () => handlers.get("log://log")?.size ?? 0;

const t = createTranslator(resources, i18next.createInstance());

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  handlers.clear();
});

function mount(feed = new LiveLogFeed(() => new Date(2026, 0, 2, 3, 4, 5))) {
  let draws = 0;
  const view = render(
    <I18nextProvider i18n={t}>
      <Profiler id="logs" onRender={() => draws++}>
        <LiveLogs feed={feed} />
      </Profiler>
    </I18nextProvider>,
  );
  return { view, feed, draws: () => draws };
}

const shownLines = () => document.querySelectorAll("[data-log-line]");

describe("live logs", () => {
  it("draws a flood of records at most four times a second, keeping the last 1000", async () => {
    const { draws } = mount();
    await act(async () => {});
    expect(listening()).toBe(1);
    const before = draws();
    let n = 0;
    await act(async () => {
      for (let ms = 0; ms < 1000; ms += 10) {
        for (let i = 0; i < 20; i++) log(3, `record ${n++}`);
        vi.advanceTimersByTime(10);
      }
    });
    expect(draws() - before).toBeLessThanOrEqual(4);
    expect(shownLines()).toHaveLength(MAX_LINES);
    expect(shownLines()[MAX_LINES - 1].textContent).toContain(`record ${n - 1}`);
    expect(shownLines()[0].textContent).toContain(`record ${n - MAX_LINES}`);
    expect(screen.getByTestId("live-logs-status").textContent).toContain("1000 lines");
  });

  it("1500 records in one period show as the last 1000", async () => {
    mount();
    await act(async () => {});
    await act(async () => {
      for (let i = 0; i < 1500; i++) log(4, `m${i}`);
      vi.advanceTimersByTime(250);
    });
    expect(shownLines()).toHaveLength(1000);
    expect(shownLines()[0].textContent).toBe("03:04:05WARNm500");
  });

  it("keeps collecting while paused and shows the newest on resume; clear empties both lists", async () => {
    const { feed } = mount();
    await act(async () => {});
    await act(async () => {
      log(3, "first");
      vi.advanceTimersByTime(250);
      feed.setPaused(true);
      for (let i = 0; i < 1200; i++) log(2, `later ${i}`);
      vi.advanceTimersByTime(1000);
    });
    expect(shownLines()).toHaveLength(1);
    expect(screen.getByText("Paused")).toBeTruthy();
    await act(async () => {
      feed.setPaused(false);
      vi.advanceTimersByTime(250);
    });
    expect(shownLines()).toHaveLength(1000);
    expect(shownLines()[0].textContent).toContain("later 200");
    await act(async () => {
      log(5, "pending");
      feed.clear();
      vi.advanceTimersByTime(500);
    });
    expect(shownLines()).toHaveLength(0);
  });

  it("stops listening and drawing when it goes away", async () => {
    const { view, feed } = mount();
    await act(async () => {});
    view.unmount();
    expect(listening()).toBe(0);
    feed.add({ level: 3, message: "late" });
    vi.advanceTimersByTime(1000);
    expect(feed.getSnapshot().lines).toHaveLength(0);
  });

  it("shows messages as text and tags unknown levels LOG", async () => {
    mount();
    await act(async () => {});
    await act(async () => {
      log(0, "<b>not bold</b>");
      log(6, "six");
      vi.advanceTimersByTime(250);
    });
    expect(document.querySelector("[data-testid=live-logs] b")).toBeNull();
    expect(shownLines()[0].textContent).toBe("03:04:05LOG<b>not bold</b>");
    expect([1, 2, 3, 4, 5, 0, 6].map(levelTag)).toEqual(["TRACE", "DEBUG", "INFO", "WARN", "ERROR", "LOG", "LOG"]);
    expect(copyText([{ id: 1, level: 5, time: "01:02:03", message: "a\nb" }, { id: 2, level: 1, time: "01:02:04", message: "c" }])).toBe(
      "01:02:03 ERROR a\nb\n01:02:04 TRACE c",
    );
  });
});
