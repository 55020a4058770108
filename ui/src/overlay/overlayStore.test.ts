import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../bindings";
import { OverlayStore } from "./overlayStore";

const settings = (over: Partial<AppSettings> = {}) =>
  ({
    bindings: {
      transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" },
      next_field: { id: "next_field", name: "", description: "", default_binding: "", current_binding: "alt+n" },
    },
    push_to_talk: true,
    overlay_position: "top",
    ...over,
  }) as AppSettings;

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let store: OverlayStore;
let readSettings: () => Promise<AppSettings | null>;

beforeEach(() => {
  vi.useFakeTimers();
  readSettings = async () => settings();
  store = new OverlayStore({ syncLanguage: async () => {}, readSettings: () => readSettings() });
});
afterEach(() => {
  store.dispose();
  vi.useRealTimers();
});

const snap = () => store.getSnapshot();

describe("showing", () => {
  it("reads the preferences on every show and keeps them when the read fails", async () => {
    await store.show("recording");
    expect(snap().prefs).toEqual({ position: "top", pushToTalk: true, finishKeys: ["Ctrl", "Space"], nextFieldKeys: ["Alt", "N"] });
    readSettings = async () => {
      throw new Error("closed");
    };
    await store.show("recording");
    expect(snap().prefs.finishKeys).toEqual(["Ctrl", "Space"]);
    readSettings = async () => settings({ bindings: {}, push_to_talk: undefined as unknown as boolean, overlay_position: "bottom" });
    await store.show("recording");
    expect(snap().prefs).toEqual({ position: "bottom", pushToTalk: false, finishKeys: [], nextFieldKeys: [] });
  });

  it("opens a dictation's card while the microphone opens and goes on with it as the recording card", async () => {
    await store.show("hint");
    const before = snap().showCount;
    await store.show("starting");
    expect([snap().state, snap().showCount, snap().visible]).toEqual(["starting", before + 1, true]);
    await store.show("recording");
    expect([snap().state, snap().showCount]).toEqual(["recording", before + 1]);
    // A microphone that does not open turns the card into the error card.
    await store.show("starting");
    expect(snap().showCount).toBe(before + 2);
    await store.show("error");
    expect([snap().state, snap().showCount]).toEqual(["error", before + 3]);
  });

  it("keeps the same card for transcribing and processing, a new one for a new dictation", async () => {
    await store.show("recording");
    const first = snap().showCount;
    await store.show("transcribing");
    expect([snap().state, snap().showCount, snap().visible]).toEqual(["transcribing", first, true]);
    await store.show("processing");
    expect(snap().showCount).toBe(first);
    await store.show("recording");
    expect(snap().showCount).toBe(first + 1);
  });

  it("a new dictation clears the live text, the notice and the timer but not the hint", async () => {
    await store.show("streaming");
    store.streamText({ committed: "hello there", tentative: "x" });
    store.phraseInserted({ label: "Sig", fields: 1 });
    store.hintReceived({ key: "noField", ms: 5000 });
    vi.advanceTimersByTime(3000);
    expect(snap().elapsedSeconds).toBe(3);
    await store.show("streaming");
    expect(snap()).toMatchObject({ liveText: { committed: "", tentative: "" }, notice: null, elapsedSeconds: 0, hint: { key: "noField" } });
    vi.advanceTimersByTime(1000);
    expect(snap().elapsedSeconds).toBe(1);
  });

  it("drops a show overtaken by a newer show or a hide while it waited", async () => {
    const slow = deferred<AppSettings | null>();
    readSettings = () => slow.promise;
    const stale = store.show("error");
    readSettings = async () => settings();
    await store.show("recording");
    slow.resolve(settings());
    await stale;
    expect(snap().state).toBe("recording");

    const slow2 = deferred<AppSettings | null>();
    readSettings = () => slow2.promise;
    const beforeHide = store.show("streaming");
    store.hide();
    slow2.resolve(settings());
    await beforeHide;
    expect(snap().visible).toBe(false);
    expect(snap().state).toBe("recording");
  });

  it("the timer runs only while the live card listens", async () => {
    await store.show("streaming");
    vi.advanceTimersByTime(2000);
    store.streamPhase({ phase: "working", kind: "polishing" });
    vi.advanceTimersByTime(5000);
    expect([snap().elapsedSeconds, snap().workKind]).toEqual([2, "polishing"]);
    store.hide();
    store.streamPhase({ phase: "listening" });
    vi.advanceTimersByTime(5000);
    expect(snap().elapsedSeconds).toBe(2);
  });
});

describe("notices and hints", () => {
  it("the phrase notice closes after 4500 ms", async () => {
    await store.show("streaming");
    store.phraseInserted({ label: "Sig", fields: 2 });
    vi.advanceTimersByTime(4499);
    expect(snap().notice).toEqual({ label: "Sig", fields: 2 });
    vi.advanceTimersByTime(1);
    expect(snap().notice).toBeNull();
  });

  it("the phrase notice closes once more than 24 further characters were committed", async () => {
    await store.show("streaming");
    store.streamText({ committed: "0123456789", tentative: "" });
    store.phraseInserted({ label: null, fields: 0 });
    store.streamText({ committed: "0123456789" + "x".repeat(24), tentative: "" });
    expect(snap().notice).not.toBeNull();
    store.streamText({ committed: "0123456789" + "😀".repeat(25), tentative: "" });
    expect(snap().notice).toBeNull();
    vi.advanceTimersByTime(10000);
    expect(snap().notice).toBeNull();
  });

  it("a newer hint replaces the older one and its timer", async () => {
    store.hintReceived({ key: "noField", ms: 1600 });
    vi.advanceTimersByTime(1000);
    store.hintReceived({ key: "reviewApplied", count: 2, ms: 2600 });
    vi.advanceTimersByTime(1000);
    expect(snap().hint).toEqual({ key: "reviewApplied", count: 2 });
    vi.advanceTimersByTime(1600);
    expect(snap().hint).toBeNull();
    store.hintReceived("reviewNoIssues");
    vi.advanceTimersByTime(1599);
    expect(snap().hint).toEqual({ key: "reviewNoIssues" });
  });

  it("a hint card keeps its hint past its time, until the next card", async () => {
    await store.show("hint");
    store.hintReceived({ key: "reviewNoIssues", ms: 1600 });
    vi.advanceTimersByTime(1700);
    store.hide();
    vi.advanceTimersByTime(300);
    expect(snap().hint).toEqual({ key: "reviewNoIssues" });
    await store.show("recording");
    expect(snap().hint).toBeNull();
  });

  it.each([
    ["mic-level without a list", (s: OverlayStore) => s.micLevel(undefined), { levels: new Array(16).fill(0) }],
    ["phrase-inserted that is not an object", (s: OverlayStore) => s.phraseInserted("Sig"), { notice: null }],
    ["overlay-error without a kind", (s: OverlayStore) => s.overlayError(null), { errorKind: "unknown" }],
    ["overlay-error with a kind", (s: OverlayStore) => s.overlayError({ kind: "no_input_device" }), { errorKind: "no_input_device" }],
    ["stream-text-event with wrong fields", (s: OverlayStore) => s.streamText({ committed: 3 }), { liveText: { committed: "", tentative: "" } }],
    ["stream-phase-event with an unknown phase", (s: OverlayStore) => s.streamPhase({ phase: "x" }), { phase: "listening" }],
    ["overlay-hint without a key", (s: OverlayStore) => s.hintReceived({ ms: 10 }), { hint: null }],
  ])("malformed %s", (_, act, expected) => {
    act(store);
    expect(snap()).toMatchObject(expected);
  });
});
