import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../../bindings";
import { applyHistoryUpdate, formatEntryDate, formatPlayerTime, recordingUrl, sliderFill } from "./historyModel";

const entry = (id: number, text = ""): HistoryEntry => ({ id, file_name: `${id}.wav`, timestamp: 0, saved: false, title: "", transcription_text: text, post_processed_text: null, post_process_prompt: null, post_process_requested: false });

describe("HistoryPageRules", () => {
  it("puts added entries on top and replaces updated ones in place", () => {
    const list = [entry(2), entry(1)];
    expect(applyHistoryUpdate(list, { action: "added", entry: entry(3) }).map((e) => e.id)).toEqual([3, 2, 1]);
    expect(applyHistoryUpdate(list, { action: "updated", entry: entry(1, "again") })[1].transcription_text).toBe("again");
    expect(applyHistoryUpdate(list, { action: "deleted", id: 2 })).toBe(list);
  });
  it("shows dates in the interface language and leaves a non-number unchanged", () => {
    const first = new Date(2025, 0, 1, 0, 0, 0).getTime() / 1000;
    const shown = formatEntryDate(first, "en");
    expect(shown).toContain("January 1, 2025");
    expect(shown).toMatch(/12:00\sAM/);
    expect(formatEntryDate("soon", "en")).toBe("soon");
  });
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [NaN, "0:00"],
  ])("player time %d is %s", (s, text) => expect(formatPlayerTime(s)).toBe(text));
  it("fills the slider by the share played", () => {
    expect([sliderFill(1, 0), sliderFill(5, 10), sliderFill(9.95, 10)]).toEqual([0, 50, 100]);
  });
  it("addresses recordings by their percent-encoded path", () => {
    expect(recordingUrl("/home/a b/rec#1.wav")).toBe("asset://localhost/%2Fhome%2Fa%20b%2Frec%231.wav");
  });
});
