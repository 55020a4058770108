import { describe, expect, it } from "vitest";
import { barStatus, shortcutShown } from "./CompactBars";

describe("CompactBarStatus", () => {
  it.each([
    [false, { tone: "busy", labelKey: "speechStatus.downloading", percent: 42 }, { tone: "busy", labelKey: "speechStatus.downloading", percent: 42 }, false],
    [true, { tone: "busy", labelKey: "speechStatus.downloading", percent: 42 }, { tone: "listening", labelKey: "overlay.status.listening", percent: 0 }, true],
    [false, { tone: "ready", labelKey: "speechStatus.ready" }, { tone: "ready", labelKey: "speechStatus.ready", percent: 0 }, true],
    [false, { tone: "error", labelKey: "speechStatus.error" }, { tone: "error", labelKey: "speechStatus.error", percent: 0 }, false],
  ])("dictating %s over %j", (dictating, speech, status, withShortcut) => {
    const s = barStatus(dictating, speech);
    expect(s).toEqual(status);
    expect(shortcutShown(["Ctrl", "Space"], s.tone)).toBe(withShortcut);
    expect(shortcutShown([], s.tone)).toBe(false);
  });
});
