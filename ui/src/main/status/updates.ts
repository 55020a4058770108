// Update checks: whether an update manifest is this program's, what the notice line says, and the
// check and install steps over the desktop shell's updater.
import { brand } from "../../brand/brand";
import { invoke } from "../../shell";

export type FoundUpdate = { version: string; body?: string | null; rawJson?: unknown };
export type InstallEvent = { event: "Started"; data: { contentLength?: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export type Updater = {
  check(timeoutMs: number): Promise<FoundUpdate | null>;
  downloadAndInstall(onEvent: (e: InstallEvent) => void): Promise<void>;
  restart(): Promise<void>;
};

// The desktop shell's updater and process restart.
export const shellUpdater: Updater = {
  check: (timeout) => invoke<FoundUpdate | null>("plugin:updater|check", { timeout }),
  async downloadAndInstall(onEvent) {
    const events = await invoke<InstallEvent[]>("plugin:updater|download_and_install");
    for (const e of events ?? []) onEvent(e);
  },
  restart: () => invoke("plugin:process|restart"),
};

// The updater's answer in a build without an update channel (kNoUpdateChannel of
// src/shell/plugins/updater.h): the notice says it in the page's language.
export const NO_UPDATE_CHANNEL = "This build has no update channel; updates come with its package.";

export const CHECK_TIMEOUT_MS = 30_000;
export const CHECK_INTERVAL_MS = 86_400_000;
export const UP_TO_DATE_SHOWN_MS = 3000;

// The installer named for this brand, on the manifest's own origin, and not the offline one.
export function isManifestForThisApp(raw: unknown, manifestUrl: string = brand.urls.updaterManifest, brandId: string = brand.id, brandName: string = brand.name): boolean {
  if (!raw || typeof raw !== "object") return false;
  const m = raw as { brand?: unknown; platforms?: unknown };
  if (m.brand !== brandId || !m.platforms || typeof m.platforms !== "object") return false;
  const entries = Object.values(m.platforms as Record<string, unknown>);
  if (entries.length === 0) return false;
  const origin = new URL(manifestUrl).origin;
  return entries.every((entry) => {
    const url = (entry as { url?: unknown } | null)?.url;
    if (typeof url !== "string") return false;
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      return false;
    }
    if (parsed.origin !== origin) return false;
    let file: string;
    try {
      file = decodeURIComponent(parsed.pathname.split("/").pop() ?? "");
    } catch {
      return false;
    }
    return file.startsWith(`${brandName}-`) && file.endsWith("-setup.exe") && !file.toLowerCase().includes("offline");
  });
}

export type NoticeState = {
  checksOn: boolean;
  checking: boolean;
  update: { version: string; notes: string } | null;
  upToDate: boolean;
  manualPending: boolean;
  installing: boolean;
  percent: number | null;
  errorKey: "footer.updateCheckFailed" | "footer.updateNoChannel" | "footer.updateBusyDictating" | "footer.updateInstallFailed" | null;
  // The updater's own answer to a failed user check, when it is none that has a text of its own.
  errorReason: string | null;
};

export function noticeLine(s: NoticeState): { key: string; values?: Record<string, string> } {
  if (!s.checksOn) return { key: "footer.updateCheckingDisabled" };
  if (s.installing && s.percent !== null && s.percent > 0 && s.percent < 100) return { key: "footer.downloading", values: { progress: String(s.percent).padStart(3, " ") } };
  if (s.installing && s.percent === 100) return { key: "footer.installing" };
  if (s.installing) return { key: "footer.preparing" };
  if (s.checking) return { key: "footer.checkingUpdates" };
  if (s.upToDate) return { key: "footer.upToDate" };
  if (s.update) return { key: "footer.updateAvailableVersion", values: { version: s.update.version } };
  return { key: "footer.checkForUpdates" };
}

// Percent of an install from the updater's events: Started gives the total, Progress adds chunks.
export function installProgress() {
  let total = 0;
  let count = 0;
  return (e: InstallEvent): number => {
    if (e.event === "Started") {
      total = e.data.contentLength ?? 0;
      count = 0;
    } else if (e.event === "Progress") {
      count += e.data.chunkLength;
    }
    return total > 0 ? Math.min(100, Math.round((count / total) * 100)) : 0;
  };
}
