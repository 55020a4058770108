import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { flush, installFakeBridge, refusal, type FakeBridge } from "../testBridge";
import { ModelStore, nextDownloadStats } from "./modelStore";
import { isolate } from "../../outsideText";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), warning: vi.fn(), success: vi.fn(), info: vi.fn() }) }));

const model = (id: string, over: Partial<ModelInfo> = {}) => ({ id, name: id, is_downloaded: false, is_downloading: false, ...over }) as ModelInfo;

let bridge: FakeBridge;
let store: ModelStore;
let now: number;
let timers: (() => void)[];

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  now = 1_000_000;
  timers = [];
  bridge = installFakeBridge({
    get_available_models: [model("small"), model("big", { is_downloaded: true })],
    get_current_model: "big",
    get_transcription_model_status: "big",
  });
  store = new ModelStore({ now: () => now, setTimer: (fn) => timers.push(fn) });
  await store.initialize();
});
afterEach(() => store.dispose());

const snap = () => store.getSnapshot();
const MiB = 1048576;

describe("download speed", () => {
  it.each([
    ["first event starts the statistics", undefined, 5 * MiB, 0, { lastUpdate: 0, totalDownloaded: 5 * MiB, speed: 0 }],
    ["under half a second changes nothing", { startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 0 }, 1 * MiB, 300, { lastUpdate: 0, totalDownloaded: 0, speed: 0 }],
    ["exactly half a second changes nothing", { startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 0 }, 1 * MiB, 500, { lastUpdate: 0, totalDownloaded: 0, speed: 0 }],
    ["the first counted interval sets the speed", { startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 0 }, 2 * MiB, 1000, { lastUpdate: 1000, totalDownloaded: 2 * MiB, speed: 2 }],
    ["later ones smooth it 0.8 / 0.2", { startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 2 }, 7 * MiB, 1000, { lastUpdate: 1000, totalDownloaded: 7 * MiB, speed: 2 * 0.8 + 7 * 0.2 }],
    ["a byte count going back counts as 0", { startTime: 0, lastUpdate: 0, totalDownloaded: 4 * MiB, speed: 1 }, 1 * MiB, 1000, { lastUpdate: 1000, totalDownloaded: 1 * MiB, speed: 0.8 }],
  ])("%s", (_name, old, downloaded, at, expected) => {
    expect(nextDownloadStats(old, downloaded, at)).toMatchObject(expected);
  });

  it("progress events 0.3 s apart move the bar but not the speed", () => {
    const progress = (downloaded: number) => bridge.deliver("model-download-progress", { model_id: "small", downloaded, total: 10 * MiB, percentage: (downloaded / (10 * MiB)) * 100 });
    progress(0);
    now += 300;
    progress(1 * MiB);
    expect([snap().downloadProgress.small.downloaded, snap().downloadStats.small.speed]).toEqual([1 * MiB, 0]);
    now += 300;
    progress(3 * MiB);
    expect(snap().downloadStats.small.speed).toBeCloseTo(3 / 0.6);
  });
});

describe("engine state", () => {
  it("starts loaded when the engine holds the current model, and follows model-state-changed", async () => {
    expect(snap().engineState).toBe("loaded");
    bridge.deliver("model-state-changed", { event_type: "loading_failed", error: "" });
    expect([snap().engineState, snap().engineError]).toEqual(["error", "Failed to load model"]);
    bridge.deliver("model-state-changed", { event_type: "loading_started" });
    expect([snap().engineState, snap().engineError]).toEqual(["loading", null]);
    bridge.deliver("model-state-changed", { event_type: "something_else" });
    expect(snap().engineState).toBe("loading");
  });

  it.each([
    [null, "unloaded"],
    ["other", "unloaded"],
    [refusal("engine gone"), "error"],
  ])("a first status of %j gives %s", async (answer, state) => {
    bridge.answers.get_transcription_model_status = answer;
    const fresh = new ModelStore();
    await fresh.initialize();
    expect(fresh.getSnapshot().engineState).toBe(state);
    fresh.dispose();
  });
});

describe("downloads", () => {
  it("a refused download forgets the progress and keeps the error for the model", async () => {
    bridge.answers.download_model = refusal("This model needs a speech engine that this build does not include.");
    expect(await store.downloadModel("small")).toBe(false);
    expect([snap().downloadingModels.has("small"), snap().downloadProgress.small, snap().downloadErrors.small]).toEqual([false, undefined, "This model needs a speech engine that this build does not include."]);
  });

  it("a list without the model as downloading keeps it marked while it has progress", async () => {
    bridge.answers.download_model = () => new Promise(() => {});
    void store.downloadModel("small");
    await store.loadModels();
    expect(snap().downloadingModels.has("small")).toBe(true);
  });

  it("walks through verifying and extracting and activates after completion unless recording", async () => {
    bridge.answers.set_active_model = null;
    bridge.answers.is_recording = false;
    bridge.deliver("model-verification-started", "small");
    expect(snap().verifyingModels.has("small")).toBe(true);
    bridge.deliver("model-verification-completed", "small");
    bridge.deliver("model-extraction-started", "small");
    expect([snap().verifyingModels.has("small"), snap().extractingModels.has("small")]).toEqual([false, true]);
    bridge.deliver("model-extraction-completed", "small");
    bridge.deliver("model-download-complete", "small");
    expect(timers).toHaveLength(1);
    timers[0]();
    await vi.waitFor(() => expect(snap().currentModel).toBe("small"));
    expect(bridge.called("set_active_model").map((c) => c.args)).toEqual([{ modelId: "small" }]);
  });

  it("a download that completes during a recording is not activated", async () => {
    bridge.answers.is_recording = true;
    bridge.deliver("model-download-complete", "small");
    timers[0]();
    await flush();
    expect([bridge.called("set_active_model"), snap().currentModel]).toEqual([[], "big"]);
  });

  it("a failed download is remembered and shown", async () => {
    const { toast } = await import("sonner");
    bridge.deliver("model-download-failed", { model_id: "small", error: "checksum mismatch" });
    expect([snap().downloadErrors.small, snap().error]).toEqual(["checksum mismatch", "checksum mismatch"]);
    // The engine's message, isolated in its own direction.
    expect(toast.error).toHaveBeenCalledWith(isolate("checksum mismatch"), { description: undefined });
  });
});
