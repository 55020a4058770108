import { describe, expect, it } from "vitest";
import {
  barHeight,
  clipLiveText,
  finishHintKey,
  mirrorLevels,
  overlayErrorInfo,
  overlayStatus,
  parseHint,
  parsePhraseInserted,
  smoothLevels,
} from "./overlayView";

describe("clipLiveText", () => {
  it.each([
    ["short text is kept", "one two ", "three", 20, { solid: "one two ", pending: "three" }],
    ["the cut moves to the start of a word", "alpha beta gamma", "", 12, { solid: "beta gamma", pending: "" }],
    ["the cut lands in the tentative text", "alpha ", "beta gamma delta", 12, { solid: "", pending: "gamma delta" }],
    ["a cut right after a space skips the spaces", "aa   bb cc", "", 7, { solid: "bb cc", pending: "" }],
    ["text without spaces keeps exactly the last characters", "一二三四五六七八九十", "", 4, { solid: "七八九十", pending: "" }],
    ["no space after the cut in mixed text", "hello 一二三四五六七八", "", 5, { solid: "四五六七八", pending: "" }],
    ["an emoji at the cut stays whole", "ab😀😀😀cd", "", 4, { solid: "😀😀cd", pending: "" }],
  ])("%s", (_, committed, tentative, max, out) => expect(clipLiveText(committed, tentative, max)).toEqual(out));

  it("long live text loses whole words: the first shown character starts a word", () => {
    const words = Array.from({ length: 400 }, (_, i) => `word${i}`).join(" ");
    const { solid } = clipLiveText(words, "");
    expect(Array.from(solid).length).toBeLessThanOrEqual(1500);
    expect(solid).toMatch(/^word\d+ /);
    expect(words.endsWith(solid)).toBe(true);
  });
});

describe("level meter", () => {
  it.each([
    ["averages towards the new levels", [1, 0], [0, 1], [0.7, 0.3]],
    ["a longer input lengthens the list", [0], [1, 1, 1], [0.3, 0.3, 0.3]],
    ["bad values count as 0 and the range is 0 to 1", [2, Number.NaN], [-1, "x"], [0.7, 0]],
  ])("smoothLevels: %s", (_, old, next, out) => {
    smoothLevels(old as number[], next as unknown[]).forEach((v, i) => expect(v).toBeCloseTo(out[i]));
  });

  it("a list of 24 levels stays 24 long and the waves use the first ones", () => {
    const levels = smoothLevels(new Array(16).fill(0), new Array(24).fill(1));
    expect(levels).toHaveLength(24);
    expect(mirrorLevels(levels, 5)).toHaveLength(5);
  });

  it.each([
    [[1, 1, 1], 5, [0.6, 0.8, 1, 0.8, 0.6]],
    [[1, 0.5, 0.25], 5, [0.15, 0.4, 1, 0.4, 0.15]],
    [[0.5], 1, [0.5]],
    [[], 3, [0, 0, 0]],
  ])("mirrorLevels(%j, %i)", (levels, count, out) => {
    mirrorLevels(levels, count).forEach((v, i) => expect(v).toBeCloseTo(out[i]));
  });

  it.each([
    [0, 3, 28, 3],
    [1, 3, 28, 28],
    [0.5, 3, 16, 11],
    [Number.NaN, 3, 16, 3],
  ])("barHeight(%f, %i, %i) = %i", (v, min, max, h) => expect(barHeight(v, min, max)).toBe(h));
});

describe("overlayStatus", () => {
  it.each([
    ["error", "listening", "transcribing", false, "microphone_permission_denied", "overlay.error.blocked.label", "error", false],
    ["error", "listening", "transcribing", true, "weird", "overlay.error.failed.label", "error", false],
    ["recording", "listening", "transcribing", true, "", "overlay.status.phraseInserted", "accent", false],
    ["transcribing", "listening", "transcribing", true, "", "overlay.status.phraseInserted", "accent", true],
    ["transcribing", "listening", "transcribing", false, "", "overlay.status.finishing", "accent", true],
    ["processing", "listening", "transcribing", false, "", "overlay.status.polishing", "accent", true],
    ["streaming", "working", "polishing", false, "", "overlay.status.polishing", "accent", true],
    ["streaming", "working", "transcribing", false, "", "overlay.status.finishing", "accent", true],
    ["streaming", "listening", "polishing", false, "", "overlay.status.listening", "accent", false],
    ["recording", "listening", "transcribing", false, "", "overlay.status.listening", "accent", false],
    ["checking", "listening", "transcribing", false, "", "overlay.status.checking", "accent", true],
    ["starting", "listening", "transcribing", false, "", "overlay.status.starting", "accent", true],
  ] as const)("%s %s %s notice=%s %s", (state, phase, kind, notice, errorKind, labelKey, tone, working) => {
    expect(overlayStatus(state, phase, kind, notice, errorKind)).toEqual({ labelKey, tone, working });
  });

  it.each([
    ["no_input_device", "overlay.error.noInput.body"],
    ["microphone_permission_denied", "overlay.error.blocked.body"],
    ["sound_server_unavailable", "overlay.error.soundServer.body"],
    ["microphone_stopped", "overlay.error.stopped.body"],
    ["unknown", "overlay.error.failed.body"],
    ["something_else", "overlay.error.failed.body"],
    ["toString", "overlay.error.failed.body"],
  ])("overlayErrorInfo(%s)", (kind, body) => expect(overlayErrorInfo(kind).bodyKey).toBe(body));

  it.each([
    [true, true, "overlay.footer.releaseToFinish"],
    [true, false, "overlay.footer.releaseNoKeys"],
    [false, true, "overlay.footer.pressToFinish"],
    [false, false, "overlay.footer.pressNoKeys"],
  ])("finishHintKey(ptt=%s, keys=%s)", (ptt, keys, key) => expect(finishHintKey(ptt, keys)).toBe(key));
});

describe("payloads", () => {
  it.each([
    [{ label: "  Sig ", fields: 2.7 }, { label: "Sig", fields: 2 }],
    [{ label: "", fields: -3 }, { label: null, fields: 0 }],
    [{ label: 5, fields: "2" }, { label: null, fields: 0 }],
    [{ fields: Number.POSITIVE_INFINITY }, { label: null, fields: 0 }],
    ["Sig", null],
    [null, null],
    [[1], null],
  ])("parsePhraseInserted(%j)", (payload, out) => expect(parsePhraseInserted(payload)).toEqual(out));

  it.each([
    [{ key: "reviewApplied", count: 3, ms: 2600 }, { hint: { key: "reviewApplied", count: 3 }, ms: 2600 }],
    [{ key: "noField" }, { hint: { key: "noField" }, ms: 1600 }],
    [
      { key: "microphoneMissing", ms: 2500, values: { chosen: "USB-Mic (usbmic2)", used: "Built-in", bad: 3 } },
      { hint: { key: "microphoneMissing", values: { chosen: "USB-Mic (usbmic2)", used: "Built-in" } }, ms: 2500 },
    ],
    [{ key: "noField", values: ["x"] }, { hint: { key: "noField" }, ms: 1600 }],
    ["noField", { hint: { key: "noField" }, ms: 1600 }],
    [{ count: 1 }, null],
    [42, null],
  ])("parseHint(%j)", (payload, out) => expect(parseHint(payload)).toEqual(out));
});
