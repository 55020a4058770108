// The update notice's state machine: automatic and user checks, and the install that ends with a
// restart of the program.
import { commands } from "../../bindings";
import { CHECK_INTERVAL_MS, CHECK_TIMEOUT_MS, installProgress, isManifestForThisApp, NO_UPDATE_CHANNEL, UP_TO_DATE_SHOWN_MS, type NoticeState, type Updater } from "./updates";
import { ExternalStore } from "../stores/externalStore";

export type NoticeDeps = {
  updater: Updater;
  isRecording?: () => Promise<boolean>;
  isPortable?: () => Promise<boolean>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (h: unknown) => void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (h: unknown) => void;
};

// What the updater said when it refused: its error text, when it gave one.
function answerText(error: unknown): string | null {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return text.trim() === "" ? null : text;
}

// The notice of a refused user check: the build's missing update channel in the page's language,
// else the failure with the updater's own words.
function refusal(error: unknown): Pick<NoticeState, "errorKey" | "errorReason"> {
  const reason = answerText(error);
  if (reason === NO_UPDATE_CHANNEL) return { errorKey: "footer.updateNoChannel", errorReason: null };
  return { errorKey: "footer.updateCheckFailed", errorReason: reason };
}

export type NoticeModelState = NoticeState & { confirmOpen: boolean; portableOpen: boolean };

export class UpdateNoticeModel extends ExternalStore<NoticeModelState> {
  private upToDateTimer: unknown = null;
  private interval: unknown = null;
  private readonly d: Required<NoticeDeps>;

  constructor(deps: NoticeDeps) {
    super({ checksOn: false, checking: false, update: null, upToDate: false, manualPending: false, installing: false, percent: null, errorKey: null, errorReason: null, confirmOpen: false, portableOpen: false });
    this.d = {
      isRecording: () => commands.isRecording(),
      isPortable: () => commands.isPortable(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      ...deps,
    };
  }

  private clearUpToDateTimer() {
    if (this.upToDateTimer !== null) this.d.clearTimeout(this.upToDateTimer);
    this.upToDateTimer = null;
  }

  // Checks on: an automatic notice checks now and then daily. Off: everything offered is forgotten.
  setChecksOn(on: boolean, autoCheck: boolean) {
    if (on === this.state.checksOn) return;
    this.set({ checksOn: on });
    if (!on) {
      this.stop();
      this.set({ update: null, upToDate: false, errorKey: null, errorReason: null });
      return;
    }
    if (autoCheck) {
      void this.check(false);
      this.interval = this.d.setInterval(() => void this.check(false), CHECK_INTERVAL_MS);
    }
  }

  stop() {
    if (this.interval !== null) this.d.clearInterval(this.interval);
    this.interval = null;
    this.clearUpToDateTimer();
  }

  private async findUpdate(): Promise<{ version: string; notes: string } | null> {
    const found = await this.d.updater.check(CHECK_TIMEOUT_MS);
    if (!found) return null;
    if (!isManifestForThisApp(found.rawJson)) {
      console.warn("Ignoring an update manifest that is not for this app");
      return null;
    }
    return { version: found.version, notes: found.body ?? "" };
  }

  async check(manual: boolean) {
    if (!this.state.checksOn || this.state.checking) return;
    this.set({ checking: true });
    try {
      const update = await this.findUpdate();
      if (update) this.set({ update, upToDate: false, errorKey: null, errorReason: null });
      else {
        this.set({ update: null });
        if (manual) {
          this.clearUpToDateTimer();
          this.set({ errorKey: null, errorReason: null, upToDate: true });
          this.upToDateTimer = this.d.setTimeout(() => {
            this.upToDateTimer = null;
            this.set({ upToDate: false });
          }, UP_TO_DATE_SHOWN_MS);
        }
      }
    } catch (error) {
      console.warn("Failed to check for updates:", error);
      if (manual) this.set(refusal(error));
    } finally {
      this.set({ checking: false, manualPending: false });
    }
  }

  userCheck() {
    if (!this.state.checksOn) return;
    this.set({ manualPending: true });
    return this.check(true);
  }

  async click() {
    const s = this.state;
    if (s.update && !s.installing) {
      this.set({ errorKey: null, errorReason: null });
      let portable = false;
      try {
        portable = await this.d.isPortable();
      } catch {
        portable = false;
      }
      this.set(portable ? { portableOpen: true } : { confirmOpen: true });
    } else if (!s.update && !s.checking && !s.installing) {
      await this.userCheck();
    }
  }

  closeDialogs() {
    this.set({ confirmOpen: false, portableOpen: false });
  }

  async install() {
    this.set({ confirmOpen: false });
    if (!this.state.checksOn) return;
    try {
      if (await this.d.isRecording()) {
        this.set({ errorKey: "footer.updateBusyDictating", errorReason: null });
        return;
      }
      this.set({ installing: true, percent: 0 });
      const update = await this.findUpdate();
      if (!update) {
        this.set({ update: null });
        return;
      }
      const progress = installProgress();
      await this.d.updater.downloadAndInstall((e) => this.set({ percent: progress(e) }));
      await this.d.updater.restart();
    } catch (error) {
      console.error("Failed to install update:", error);
      this.set({ errorKey: "footer.updateInstallFailed", errorReason: null });
    } finally {
      this.set({ installing: false, percent: null });
    }
  }
}
