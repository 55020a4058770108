import { describe, expect, it } from "vitest";
import { downloadSizeText, durationText, percentDone, remainingSeconds, smoothedRate } from "./setupNumbers";

describe("time left", () => {
  it.each([
    [59.4, "59 s"],
    [0.2, "1 s"],
    [90, "2 min"],
    [3900, "1 h 05 min"],
    [7200, "2 h 00 min"],
  ])("%s s reads %s", (seconds, text) => expect(durationText(seconds)).toBe(text));

  it.each([
    [0, 1000, 100, 10],
    [950, 1000, 100, 1],
    [1000, 1000, 100, 0],
    [0, 0, 100, null],
    [0, 1000, 0, null],
  ])("%s of %s at %s B/s → %s s", (done, total, speed, left) => expect(remainingSeconds(done, total, speed)).toBe(left));
});

describe("progress", () => {
  it.each([
    [0, 0, 0],
    [500, 1000, 50],
    [1200, 1000, 100],
  ])("%s of %s is %s %", (done, total, pct) => expect(percentDone(done, total)).toBe(pct));

  it.each([
    [0, "700 MB"],
    [731357568, "700 MB"],
    [2_600_000_000, "2600 MB"],
    [20_000_000, "100 MB"],
  ])("a total of %s bytes titles %s", (total, text) => expect(downloadSizeText(total)).toBe(text));

  it.each([
    [0, 1000, 1, 1000],
    [1000, 2000, 1, 1200],
    [1000, 500, 0, 1000],
    [1000, -5, 1, 1000],
  ])("speed %s with %s bytes over %s s → %s", (speed, bytes, seconds, next) => expect(smoothedRate(speed, bytes, seconds)).toBe(next));
});
