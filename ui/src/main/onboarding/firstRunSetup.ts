// The first-run download: the model this build can run when the native side names one (fetched
// through the normal model download with its checks and unpacking), otherwise the default model.
// It ends by asking the shell whether a model is now ready.
import { commands, type ModelInfo } from "../../bindings";
import { listen, type UnlistenFn } from "../../shell";
import { errorText } from "../stores/call";
import { smoothedRate } from "./setupNumbers";
import { ExternalStore } from "../stores/externalStore";

export type SetupPhase = "downloading" | "verifying" | "finishing" | "error";

export type SetupState = {
  phase: SetupPhase;
  error: string | null;
  downloaded: number;
  total: number;
  speed: number;
  host: string;
};

export type SetupOptions = {
  onReady: () => Promise<boolean>;
  activateFailedText: string;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
};

const STATUS_POLL_MS = 2000;
const MB = 1024 * 1024;

type Progress = { model_id?: string; downloaded: number; total: number };

export class FirstRunSetup extends ExternalStore<SetupState> {
  private lastSample: { bytes: number; time: number } | null = null;
  private poll: unknown = null;
  private unlisteners: UnlistenFn[] = [];
  private started = false;
  private generation = 0;
  private disposed = false;
  // The model fetched in place of the default one, when the native side names one.
  private model: ModelInfo | null = null;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly options: SetupOptions) {
    super({ phase: "downloading", error: null, downloaded: 0, total: 0, speed: 0, host: "" });
    this.now = options.now ?? (() => Date.now());
    this.setTimer = options.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.clearTimer = options.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  }

  protected override set(patch: Partial<SetupState>) {
    if (!this.disposed) super.set(patch);
  }

  // The download starts once per screen, even when the screen is attached twice.
  async start() {
    const generation = ++this.generation;
    this.disposed = false;
    const unlisteners = await this.subscribeEvents();
    if (generation !== this.generation || this.disposed) {
      for (const u of unlisteners) u();
      return;
    }
    this.unlisteners = unlisteners;
    if (this.started) return;
    this.started = true;
    await this.run();
  }

  dispose() {
    this.disposed = true;
    this.generation++;
    this.stopPolling();
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
  }

  retry = () => void this.run();

  private stopPolling() {
    if (this.poll !== null) this.clearTimer(this.poll);
    this.poll = null;
  }

  private fail(error: unknown) {
    this.stopPolling();
    this.set({ phase: "error", error: errorText(error) });
  }

  private async subscribeEvents(): Promise<UnlistenFn[]> {
    const on = <T>(event: string, handler: (p: T) => void) => listen<T>(event, (e) => handler(e.payload));
    const mine = (id: unknown) => this.model !== null && id === this.model.id;
    return Promise.all([
      on<Progress>("default-model-progress", (p) => {
        if (this.model === null) this.onProgress(p);
      }),
      on<Progress>("model-download-progress", (p) => {
        if (mine(p.model_id)) this.onProgress(p);
      }),
      on<string>("model-verification-started", (id) => {
        if (mine(id) && this.state.phase === "downloading") this.set({ phase: "verifying" });
      }),
      on<string>("model-extraction-started", (id) => {
        if (mine(id) && this.state.phase !== "error") this.set({ phase: "verifying" });
      }),
      on<{ model_id: string; error: string }>("model-extraction-failed", (p) => {
        if (mine(p.model_id)) this.fail(p.error);
      }),
      on<{ model_id: string; error: string }>("model-download-failed", (p) => {
        if (mine(p.model_id)) this.fail(p.error);
      }),
    ]);
  }

  private onProgress({ downloaded, total }: Progress) {
    const now = this.now();
    let speed = this.state.speed;
    if (this.lastSample) speed = smoothedRate(speed, downloaded - this.lastSample.bytes, (now - this.lastSample.time) / 1000);
    this.lastSample = { bytes: downloaded, time: now };
    const reached = total > 0 && downloaded >= total;
    this.set({ downloaded, total, speed, phase: reached && this.state.phase === "downloading" ? "verifying" : this.state.phase });
  }

  private async run() {
    this.stopPolling();
    this.lastSample = null;
    this.set({ phase: "downloading", error: null, speed: 0 });
    try {
      this.model = await commands.getFirstRunModel();
      if (this.model) await this.fetchModel(this.model);
      else await this.fetchDefaultModel();
    } catch (error) {
      this.fail(error);
    }
  }

  private async fetchModel(model: ModelInfo) {
    const bytes = Math.round(model.size_mb * MB);
    this.set({ total: bytes, downloaded: model.is_downloaded ? bytes : 0, host: hostOf(model) });
    if (!model.is_downloaded) {
      const r = await commands.downloadModel(model.id);
      if (r.status === "error") return this.fail(r.error);
    }
    if (this.state.phase === "error") return;
    const selected = await commands.setActiveModel(model.id);
    if (selected.status === "error") return this.fail(selected.error);
    await this.finish();
  }

  private async fetchDefaultModel() {
    const status = await commands.getDefaultModelStatus();
    this.set({ total: status.total_bytes, downloaded: status.downloaded_bytes, host: status.source_host });
    if (status.installed) return this.finish();
    const r = await commands.downloadDefaultModel();
    if (r.status === "error") return this.fail(r.error);
    if (r.data) return this.finish();
    // A download runs already: follow it until it ends one way or the other.
    this.poll = this.setTimer(() => void this.followRunningDownload(), STATUS_POLL_MS);
  }

  private async followRunningDownload() {
    try {
      const status = await commands.getDefaultModelStatus();
      if (status.installed) {
        this.stopPolling();
        await this.finish();
      } else if (!status.downloading) {
        this.stopPolling();
        await this.run();
      }
    } catch (error) {
      this.fail(error);
    }
  }

  private async finish() {
    this.set({ phase: "finishing" });
    const ready = await this.options.onReady();
    if (!ready) this.set({ phase: "error", error: this.options.activateFailedText });
  }
}

function hostOf(model: ModelInfo): string {
  const source = model.source;
  if (typeof source === "object" && source !== null) {
    if ("Url" in source) {
      try {
        return new URL(source.Url.url).host;
      } catch {
        return "";
      }
    }
    if ("HuggingFace" in source) return "huggingface.co";
  }
  return "";
}
