import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../../bindings";
import { deferred, flush, installFakeBridge, refusal, type FakeBridge } from "../testBridge";
import { FirstRunSetup } from "./firstRunSetup";

const ONNX_MODEL = {
  id: "parakeet-tdt-0.6b-v3",
  name: "Parakeet TDT 0.6B V3",
  size_mb: 640,
  is_downloaded: false,
  source: { Url: { url: "https://models.example.org/parakeet-v3.tar.gz", sha256: "ab" } },
  is_runnable: true,
} as unknown as ModelInfo;
const DEFAULT_STATUS = { installed: false, shipped: false, downloading: false, downloaded_bytes: 0, total_bytes: 731357568, source_host: "huggingface.co" };

let bridge: FakeBridge;
let setup: FirstRunSetup;
let onReady: ReturnType<typeof vi.fn<() => Promise<boolean>>>;
let now: number;
let polls: (() => void)[];

beforeEach(() => {
  now = 0;
  polls = [];
  onReady = vi.fn(async () => true);
  bridge = installFakeBridge({ get_default_model_status: DEFAULT_STATUS });
  setup = new FirstRunSetup({ onReady, activateFailedText: "couldn't be started", now: () => now, setInterval: (fn) => polls.push(fn), clearInterval: () => (polls = []) });
});
afterEach(() => setup.dispose());

const snap = () => setup.getSnapshot();
const commandsCalled = () => bridge.calls.map((c) => c.command);

describe("Onboarding with a first-run model this build runs", () => {
  it("downloads it through the model pipeline, follows its events, selects it and never starts the default download", async () => {
    const download = deferred<null>();
    bridge.answers.get_first_run_model = ONNX_MODEL;
    bridge.answers.download_model = () => download.promise;
    bridge.answers.set_active_model = null;
    void setup.start();
    await vi.waitFor(() => expect(bridge.called("download_model")).toHaveLength(1));
    expect(snap()).toMatchObject({ phase: "downloading", total: 640 * 1048576, host: "models.example.org" });

    bridge.deliver("model-download-progress", { model_id: "other", downloaded: 5, total: 10, percentage: 50 });
    expect(snap().downloaded).toBe(0);
    bridge.deliver("model-download-progress", { model_id: ONNX_MODEL.id, downloaded: 100e6, total: 640 * 1048576, percentage: 15 });
    now = 2000;
    bridge.deliver("model-download-progress", { model_id: ONNX_MODEL.id, downloaded: 300e6, total: 640 * 1048576, percentage: 45 });
    expect([snap().downloaded, snap().speed]).toEqual([300e6, 100e6]);
    bridge.deliver("model-verification-started", ONNX_MODEL.id);
    expect(snap().phase).toBe("verifying");
    bridge.deliver("model-extraction-started", ONNX_MODEL.id);
    bridge.deliver("model-download-complete", ONNX_MODEL.id);
    download.resolve(null);
    await vi.waitFor(() => expect(onReady).toHaveBeenCalledTimes(1));
    expect(snap().phase).toBe("finishing");
    expect(bridge.called("download_model").map((c) => c.args)).toEqual([{ modelId: ONNX_MODEL.id }]);
    expect(bridge.called("set_active_model").map((c) => c.args)).toEqual([{ modelId: ONNX_MODEL.id }]);
    expect(commandsCalled()).not.toContain("download_default_model");
    expect(commandsCalled()).not.toContain("get_default_model_status");
  });

  it.each([
    ["a refused download", { download_model: refusal("disk full") }, null, "disk full"],
    ["a failed download event", { download_model: () => new Promise(() => {}) }, ["model-download-failed", { model_id: ONNX_MODEL.id, error: "checksum mismatch" }], "checksum mismatch"],
    ["a failed unpacking", { download_model: () => new Promise(() => {}) }, ["model-extraction-failed", { model_id: ONNX_MODEL.id, error: "bad archive" }], "bad archive"],
    ["a refused selection", { download_model: null, set_active_model: refusal("engine busy") }, null, "engine busy"],
  ] as const)("%s shows its text, and Retry starts over", async (_name, answers, event, text) => {
    Object.assign(bridge.answers, { get_first_run_model: ONNX_MODEL, ...answers });
    void setup.start();
    await vi.waitFor(() => expect(bridge.called("download_model")).toHaveLength(1));
    if (event) bridge.deliver(event[0], event[1]);
    await vi.waitFor(() => expect(snap()).toMatchObject({ phase: "error", error: text }));
    Object.assign(bridge.answers, { download_model: null, set_active_model: null });
    setup.retry();
    await vi.waitFor(() => expect(onReady).toHaveBeenCalled());
    expect(bridge.called("download_model")).toHaveLength(2);
    expect(commandsCalled()).not.toContain("download_default_model");
  });

  it("an installed first-run model is only selected", async () => {
    bridge.answers.get_first_run_model = { ...ONNX_MODEL, is_downloaded: true };
    bridge.answers.set_active_model = null;
    await setup.start();
    expect([bridge.called("download_model").length, bridge.called("set_active_model").length, onReady.mock.calls.length]).toEqual([0, 1, 1]);
  });
});

describe("Onboarding with the default model", () => {
  beforeEach(() => {
    bridge.answers.get_first_run_model = null;
  });

  it("downloads the default model and follows its progress", async () => {
    const download = deferred<boolean>();
    bridge.answers.download_default_model = () => download.promise;
    void setup.start();
    await vi.waitFor(() => expect(bridge.called("download_default_model")).toHaveLength(1));
    expect(snap()).toMatchObject({ total: 731357568, host: "huggingface.co" });
    bridge.deliver("default-model-progress", { downloaded: 731357568, total: 731357568 });
    expect(snap().phase).toBe("verifying");
    download.resolve(true);
    await vi.waitFor(() => expect(onReady).toHaveBeenCalled());
    expect(commandsCalled()).not.toContain("download_model");
  });

  it("follows a download that runs already and starts again when it stops without a model", async () => {
    bridge.answers.download_default_model = false;
    await setup.start();
    expect(polls).toHaveLength(1);
    bridge.answers.get_default_model_status = { ...DEFAULT_STATUS, downloading: true };
    polls[0]();
    await flush();
    expect(bridge.called("download_default_model")).toHaveLength(1);
    bridge.answers.get_default_model_status = DEFAULT_STATUS;
    bridge.answers.download_default_model = true;
    polls[0]();
    await vi.waitFor(() => expect(onReady).toHaveBeenCalled());
    expect(bridge.called("download_default_model")).toHaveLength(2);
  });

  it("a model that downloaded but does not become ready shows the start-up failure", async () => {
    bridge.answers.get_default_model_status = { ...DEFAULT_STATUS, installed: true };
    onReady.mockResolvedValue(false);
    await setup.start();
    expect(snap()).toMatchObject({ phase: "error", error: "couldn't be started" });
  });
});
