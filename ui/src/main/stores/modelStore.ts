// The main window's one view of the speech models: the list, the selected model, the downloads with
// their progress and speed, and the engine's state, kept current by the native side's model events.
import { useSyncExternalStore } from "react";
import { commands, type ModelInfo } from "../../bindings";
import { listen, type UnlistenFn } from "../../shell";
import { notify } from "../toasts";
import { errorText } from "./call";
import { ExternalStore } from "./externalStore";
import { isolate } from "../../outsideText";

export type DownloadProgress = { model_id: string; downloaded: number; total: number; percentage: number };
export type DownloadStats = { startTime: number; lastUpdate: number; totalDownloaded: number; speed: number };
export type EngineState = "unknown" | "loading" | "loaded" | "unloaded" | "error";

export type ModelState = {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: ReadonlySet<string>;
  verifyingModels: ReadonlySet<string>;
  extractingModels: ReadonlySet<string>;
  downloadProgress: Readonly<Record<string, DownloadProgress>>;
  downloadStats: Readonly<Record<string, DownloadStats>>;
  downloadErrors: Readonly<Record<string, string>>;
  loading: boolean;
  error: string | null;
  initialized: boolean;
  isRescanning: boolean;
  engineState: EngineState;
  engineError: string | null;
};

const INITIAL: ModelState = {
  models: [],
  currentModel: "",
  downloadingModels: new Set(),
  verifyingModels: new Set(),
  extractingModels: new Set(),
  downloadProgress: {},
  downloadStats: {},
  downloadErrors: {},
  loading: true,
  error: null,
  initialized: false,
  isRescanning: false,
  engineState: "unknown",
  engineError: null,
};

const MIN_SPEED_INTERVAL_S = 0.5;
const ACTIVATE_AFTER_DOWNLOAD_MS = 500;

// The next statistics of a download after a progress event at `now` (milliseconds): events closer
// than half a second to the last counted one leave them; the speed (MB/s) is smoothed.
export function nextDownloadStats(old: DownloadStats | undefined, downloaded: number, now: number): DownloadStats {
  if (!old) return { startTime: now, lastUpdate: now, totalDownloaded: downloaded, speed: 0 };
  const seconds = (now - old.lastUpdate) / 1000;
  if (!(seconds > MIN_SPEED_INTERVAL_S)) return old;
  const instant = Math.max(0, (downloaded - old.totalDownloaded) / 1048576 / seconds);
  const speed = old.speed === 0 ? instant : old.speed * 0.8 + instant * 0.2;
  return { startTime: old.startTime, lastUpdate: now, totalDownloaded: downloaded, speed };
}

function without<T>(map: Readonly<Record<string, T>>, id: string): Record<string, T> {
  const next = { ...map };
  delete next[id];
  return next;
}

function withId(set: ReadonlySet<string>, id: string, present: boolean): Set<string> {
  const next = new Set(set);
  if (present) next.add(id);
  else next.delete(id);
  return next;
}

export type ModelStoreOptions = { now?: () => number; setTimer?: (fn: () => void, ms: number) => unknown };

export class ModelStore extends ExternalStore<ModelState> {
  private unlisteners: UnlistenFn[] = [];
  private initializing: Promise<void> | null = null;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;

  constructor(options: ModelStoreOptions = {}) {
    super(INITIAL);
    this.now = options.now ?? (() => Date.now());
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  }

  initialize(): Promise<void> {
    this.initializing ??= (async () => {
      await Promise.all([this.loadModels(), this.loadCurrentModel()]);
      await this.subscribeEvents();
      this.set({ initialized: true });
      await this.readFirstEngineState();
    })();
    return this.initializing;
  }

  dispose() {
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
  }

  private async readFirstEngineState() {
    try {
      const r = await commands.getTranscriptionModelStatus();
      if (this.state.engineState !== "unknown") return;
      if (r.status === "ok") this.set({ engineState: r.data !== null && r.data === this.state.currentModel ? "loaded" : "unloaded" });
      else this.set({ engineState: "error", engineError: r.error });
    } catch (error) {
      if (this.state.engineState === "unknown") this.set({ engineState: "error", engineError: errorText(error) });
    }
  }

  async loadModels(): Promise<void> {
    try {
      const r = await commands.getAvailableModels();
      if (r.status === "ok") {
        const reported = new Set(r.data.filter((m) => m.is_downloading).map((m) => m.id));
        const downloading = new Set(reported);
        for (const id of this.state.downloadingModels) if (this.state.downloadProgress[id]) downloading.add(id);
        this.set({ models: r.data, error: null, downloadingModels: downloading });
      } else {
        this.set({ error: `Failed to load models: ${r.error}` });
      }
    } catch (error) {
      this.set({ error: `Failed to load models: ${errorText(error)}` });
    }
    this.set({ loading: false });
  }

  async loadCurrentModel(): Promise<void> {
    try {
      const r = await commands.getCurrentModel();
      if (r.status === "ok") this.set({ currentModel: r.data });
      else console.error("Failed to load current model:", r.error);
    } catch (error) {
      console.error("Failed to load current model:", error);
    }
  }

  async rescanLocalModels(): Promise<void> {
    this.set({ isRescanning: true });
    try {
      const r = await commands.rescanLocalModels();
      if (r.status === "error") this.set({ error: `Failed to rescan models: ${r.error}` });
    } catch (error) {
      this.set({ error: `Failed to rescan models: ${errorText(error)}` });
    }
    this.set({ isRescanning: false });
  }

  async selectModel(id: string): Promise<boolean> {
    this.set({ error: null });
    try {
      const r = await commands.setActiveModel(id);
      if (r.status === "ok") {
        this.set({ currentModel: id });
        return true;
      }
      this.set({ error: `Failed to switch to model: ${r.error}` });
    } catch (error) {
      this.set({ error: `Failed to switch to model: ${errorText(error)}` });
    }
    return false;
  }

  private forgetDownload(id: string, patch: Partial<ModelState> = {}) {
    this.set({
      downloadingModels: withId(this.state.downloadingModels, id, false),
      verifyingModels: withId(this.state.verifyingModels, id, false),
      downloadProgress: without(this.state.downloadProgress, id),
      downloadStats: without(this.state.downloadStats, id),
      ...patch,
    });
  }

  async downloadModel(id: string): Promise<boolean> {
    this.set({
      error: null,
      downloadErrors: without(this.state.downloadErrors, id),
      downloadingModels: withId(this.state.downloadingModels, id, true),
      downloadProgress: { ...this.state.downloadProgress, [id]: { model_id: id, downloaded: 0, total: 0, percentage: 0 } },
    });
    let failure: string | null = null;
    try {
      const r = await commands.downloadModel(id);
      if (r.status === "error") failure = r.error;
    } catch (error) {
      failure = errorText(error);
    }
    if (failure === null) return true;
    this.set({
      downloadingModels: withId(this.state.downloadingModels, id, false),
      downloadProgress: without(this.state.downloadProgress, id),
      downloadStats: without(this.state.downloadStats, id),
      downloadErrors: { ...this.state.downloadErrors, [id]: failure },
    });
    return false;
  }

  clearDownloadError(id: string) {
    this.set({ downloadErrors: without(this.state.downloadErrors, id) });
  }

  async cancelDownload(id: string): Promise<boolean> {
    this.set({ error: null });
    try {
      const r = await commands.cancelDownload(id);
      if (r.status === "ok") {
        this.set({
          downloadingModels: withId(this.state.downloadingModels, id, false),
          downloadProgress: without(this.state.downloadProgress, id),
          downloadStats: without(this.state.downloadStats, id),
        });
        await this.loadModels();
        return true;
      }
      this.set({ error: `Failed to cancel download: ${r.error}` });
    } catch (error) {
      this.set({ error: `Failed to cancel download: ${errorText(error)}` });
    }
    return false;
  }

  async deleteModel(id: string): Promise<boolean> {
    this.set({ error: null });
    try {
      const r = await commands.deleteModel(id);
      if (r.status === "ok") {
        await Promise.all([this.loadModels(), this.loadCurrentModel()]);
        return true;
      }
      this.set({ error: `Failed to delete model: ${r.error}` });
    } catch (error) {
      this.set({ error: `Failed to delete model: ${errorText(error)}` });
    }
    return false;
  }

  getModelInfo = (id: string) => this.state.models.find((m) => m.id === id);
  isModelDownloading = (id: string) => this.state.downloadingModels.has(id);
  isModelVerifying = (id: string) => this.state.verifyingModels.has(id);
  isModelExtracting = (id: string) => this.state.extractingModels.has(id);
  getDownloadProgress = (id: string) => this.state.downloadProgress[id];

  onProgress(p: DownloadProgress) {
    this.set({
      downloadProgress: { ...this.state.downloadProgress, [p.model_id]: p },
      downloadStats: { ...this.state.downloadStats, [p.model_id]: nextDownloadStats(this.state.downloadStats[p.model_id], p.downloaded, this.now()) },
    });
  }

  onComplete(id: string) {
    this.forgetDownload(id, { downloadErrors: without(this.state.downloadErrors, id) });
    void this.loadModels();
    this.setTimer(() => void this.activateUnlessRecording(id), ACTIVATE_AFTER_DOWNLOAD_MS);
  }

  private async activateUnlessRecording(id: string) {
    try {
      if (await commands.isRecording()) return;
      await this.selectModel(id);
    } catch {
      // A failed automatic activation leaves the model available to choose by hand.
    }
  }

  onFailed({ model_id, error }: { model_id: string; error: string }) {
    this.forgetDownload(model_id, { downloadErrors: { ...this.state.downloadErrors, [model_id]: error }, error });
    notify.error({ title: isolate(error) });
  }

  onModelState(payload: { event_type?: string; error?: string | null }) {
    switch (payload?.event_type) {
      case "loading_started":
        this.set({ engineState: "loading", engineError: null });
        break;
      case "loading_completed":
        this.set({ engineState: "loaded", engineError: null });
        break;
      case "loading_failed":
        this.set({ engineState: "error", engineError: payload.error || "Failed to load model" });
        break;
      case "unloaded":
        this.set({ engineState: "unloaded", engineError: null });
        break;
    }
    void Promise.all([this.loadModels(), this.loadCurrentModel()]);
  }

  private async subscribeEvents() {
    const on = async <T>(event: string, handler: (payload: T) => void) => {
      this.unlisteners.push(await listen<T>(event, (e) => handler(e.payload)));
    };
    const mark = (field: "verifyingModels" | "extractingModels", present: boolean) => (id: string) =>
      this.set({ [field]: withId(this.state[field], id, present) });
    await Promise.all([
      on<DownloadProgress>("model-download-progress", (p) => this.onProgress(p)),
      on<string>("model-download-complete", (id) => this.onComplete(id)),
      on<{ model_id: string; error: string }>("model-download-failed", (p) => this.onFailed(p)),
      on<string>("model-verification-started", mark("verifyingModels", true)),
      on<string>("model-verification-completed", mark("verifyingModels", false)),
      on<string>("model-extraction-started", mark("extractingModels", true)),
      on<string>("model-extraction-completed", (id) => {
        mark("extractingModels", false)(id);
        void this.loadModels();
      }),
      on<{ model_id: string; error: string }>("model-extraction-failed", ({ model_id, error }) =>
        this.set({ extractingModels: withId(this.state.extractingModels, model_id, false), error: `Failed to extract model: ${error}` }),
      ),
      on<string>("model-download-cancelled", (id) => this.forgetDownload(id)),
      on<unknown>("model-deleted", () => void Promise.all([this.loadModels(), this.loadCurrentModel()])),
      on<{ event_type?: string; error?: string | null }>("model-state-changed", (p) => this.onModelState(p)),
      on<unknown>("models-updated", () => void this.loadModels()),
    ]);
  }
}

export const modelStore = new ModelStore();

export function useModels(store: ModelStore = modelStore): ModelState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
