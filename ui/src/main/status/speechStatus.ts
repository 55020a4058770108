// One state of dictation readiness, from the model store and the first-run download.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { listen } from "../../shell";
import { modelDisplayName } from "../models/modelFacts";
import { useModels, type ModelState } from "../stores/modelStore";

export type SpeechKind = "ready" | "loading" | "downloading" | "preparing" | "missing" | "error";
export type SpeechTone = "ready" | "busy" | "error" | "neutral";

export type SpeechStatus = {
  kind: SpeechKind;
  tone: SpeechTone;
  labelKey: string;
  announceKey: string;
  hintKey: string | null;
  percent: number | null;
  needsFix: boolean;
  modelName: string | null;
  error: string | null;
};

export type DefaultModelProgress = { downloaded: number; total: number } | null;

export const DEFAULT_MODEL_DOWNLOAD_KEY = "__default_model__";

const clampPercent = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, Math.round(v))) : 0);

type Inputs = Pick<ModelState, "models" | "currentModel" | "engineState" | "engineError" | "downloadingModels" | "downloadProgress" | "verifyingModels" | "extractingModels" | "loading">;

function make(kind: SpeechKind, tone: SpeechTone, extra: Partial<SpeechStatus> = {}): Omit<SpeechStatus, "modelName"> {
  return {
    kind,
    tone,
    labelKey: `speechStatus.${kind}`,
    announceKey: `speechStatus.announce.${kind}`,
    hintKey: null,
    percent: null,
    needsFix: tone === "error",
    error: null,
    ...extra,
  };
}

export function deriveSpeechStatus(s: Inputs, defaultProgress: DefaultModelProgress): Omit<SpeechStatus, "modelName"> {
  if (s.engineState === "loading") return make("loading", "busy");
  if (s.engineState === "loaded") return make("ready", "ready");
  if (s.loading) return make("loading", "busy");
  const current = s.models.find((m) => m.id === s.currentModel);
  if (s.currentModel && current?.is_downloaded && s.engineState !== "error")
    return make("ready", "ready", { hintKey: s.engineState === "unloaded" ? "speechStatus.hint.loadsOnDemand" : null });
  const downloads: { id: string; percent: number }[] = [...s.downloadingModels].map((id) => ({ id, percent: s.downloadProgress[id]?.percentage ?? 0 }));
  const defaultRunning = defaultProgress !== null && defaultProgress.total > 0 && defaultProgress.downloaded < defaultProgress.total;
  if (defaultRunning) downloads.push({ id: DEFAULT_MODEL_DOWNLOAD_KEY, percent: (defaultProgress.downloaded / defaultProgress.total) * 100 });
  if (downloads.length > 0) {
    const chosen = downloads.find((d) => d.id === s.currentModel) ?? downloads[0];
    return make("downloading", "busy", { percent: clampPercent(chosen.percent) });
  }
  const defaultDone = defaultProgress !== null && defaultProgress.total > 0 && defaultProgress.downloaded >= defaultProgress.total;
  if (s.verifyingModels.size > 0 || s.extractingModels.size > 0 || defaultDone) return make("preparing", "busy");
  if (s.engineState === "error") return make("error", "error", { error: s.engineError });
  return make("missing", "error");
}

// The first-run download's progress, from its event and one status read at start; forgotten once a
// model is installed or loading.
function useDefaultModelProgress(forget: boolean): DefaultModelProgress {
  const [progress, setProgress] = useState<DefaultModelProgress>(null);
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | undefined;
    void listen<{ downloaded: number; total: number }>("default-model-progress", (e) => setProgress({ downloaded: e.payload.downloaded, total: e.payload.total })).then((u) => {
      if (gone) u();
      else stop = u;
    });
    commands
      .getDefaultModelStatus()
      .then((st) => {
        if (!gone && st.downloading) setProgress((p) => p ?? { downloaded: st.downloaded_bytes, total: st.total_bytes });
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  useEffect(() => {
    if (forget) setProgress(null);
  }, [forget]);
  return forget ? null : progress;
}

export function useSpeechStatus(): SpeechStatus {
  const { t } = useTranslation();
  const models = useModels();
  const current = models.models.find((m) => m.id === models.currentModel);
  const installed = Boolean(current?.is_downloaded);
  const progress = useDefaultModelProgress(installed || models.engineState === "loading" || models.engineState === "loaded");
  const status = deriveSpeechStatus(models, progress);
  return { ...status, modelName: current ? modelDisplayName(current, t) : null };
}
