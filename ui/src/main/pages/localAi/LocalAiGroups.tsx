// The local language models behind the quick transforms and the chat: downloads, the active model,
// and which model the transforms use. Shown only in builds with local AI.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type LlmModelInfo, type LocalModelInfo } from "../../../bindings";
import { listen } from "../../../shell";
import { Badge, Button, Dropdown, SettingRow, SettingsSection, ToggleRow } from "../../controls/controls";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function sizeLabel(bytes: number): string {
  const gib = bytes / 1073741824;
  if (gib >= 1) return `${gib >= 10 ? gib.toFixed(0) : gib.toFixed(1)} GB`;
  return `${Math.round(bytes / 1048576)} MB`;
}

type Row = { percent?: number; error?: string; starting?: boolean };

function useLlmModels() {
  const [models, setModels] = useState<LlmModelInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [rows, setRows] = useState<Record<string, Row>>({});
  const patch = (id: string, p: Partial<Row>, drop?: keyof Row) =>
    setRows((r) => {
      const next = { ...(r[id] ?? {}), ...p };
      if (drop) delete next[drop];
      return { ...r, [id]: next };
    });
  const load = useCallback(async () => {
    try {
      setModels(await commands.listLlmModels());
    } catch (error) {
      console.error("Failed to list local AI models:", error);
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
    const stops: (() => void)[] = [];
    let gone = false;
    const on = <T,>(event: string, f: (p: T) => void) =>
      void listen<T>(event, (e) => f(e.payload)).then((stop) => (gone ? stop() : stops.push(stop)));
    on<{ model_id: string; percentage: number }>("llm-download-progress", (p) => patch(p.model_id, { percent: p.percentage }));
    on<string>("llm-download-complete", (id) => {
      patch(id, { starting: false }, "percent");
      void load();
    });
    on<{ model_id: string; error: string }>("llm-download-failed", (p) => patch(p.model_id, { starting: false, error: p.error }, "percent"));
    on<string>("llm-download-cancelled", (id) => patch(id, { starting: false, error: "" }, "percent"));
    on("llm-models-updated", () => void load());
    return () => {
      gone = true;
      stops.forEach((s) => s());
    };
  }, [load]);
  const run = async (id: string, call: () => Promise<{ status: "ok" | "error"; error?: string }>, after?: () => void) => {
    try {
      const r = await call();
      if (r.status === "error") throw r.error;
      after?.();
      return true;
    } catch (error) {
      patch(id, { error: errorText(error) });
      return false;
    }
  };
  const download = async (id: string) => {
    patch(id, { error: "", starting: true, percent: 0 });
    if (!(await run(id, () => commands.downloadLlmModel(id)))) patch(id, { starting: false }, "percent");
  };
  const cancel = (id: string) => void run(id, () => commands.cancelLlmDownload(id));
  const use = (id: string) => void run(id, () => commands.selectLlmModel(id), () => (patch(id, { error: "" }), void load()));
  const remove = (id: string) => void run(id, () => commands.deleteLlmModel(id), () => (patch(id, { error: "" }), void load()));
  return { models, loading, rows, download: (id: string) => void download(id), cancel, use, remove };
}

function ModelCard({ model, row, ops }: { model: LlmModelInfo; row: Row; ops: ReturnType<typeof useLlmModels> }) {
  const { t } = useTranslation();
  const downloading = row.percent !== undefined;
  const pct = Math.min(100, Math.max(0, Math.round(row.percent ?? 0)));
  return (
    <div className={`rounded-lg border p-3 ${model.recommended ? "border-accent bg-accent-tint/40" : "border-divider"}`} data-testid={`llm-${model.id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{model.name}</span>
        <span className="text-[12px] text-muted">{model.params}</span>
        <span className="text-[12px] text-muted">{sizeLabel(model.size_bytes)}</span>
        {model.recommended ? <Badge>{t("settings.llm.recommended", "Recommended")}</Badge> : null}
        <span
          title={model.commercial_ok ? t("settings.llm.commercialOk", "Commercial use OK") : t("settings.llm.nonCommercial", "Non-commercial license — personal use only")}
          className={`rounded-full px-2 text-[11px] ${model.commercial_ok ? "bg-inset" : "bg-amber-500/15 text-amber-700"}`}
        >
          {model.commercial_ok ? model.license : `${model.license} · ${t("settings.llm.nonCommercialShort", "non-commercial")}`}
        </span>
      </div>
      {model.note ? <p className="mt-1 text-[12px] text-muted">{model.note}</p> : null}
      <div className="mt-2 flex items-center gap-2">
        {model.downloaded ? (
          <>
            <label className="flex items-center gap-1 text-[13px]">
              <input type="radio" name="active-llm" checked={model.active} onChange={() => ops.use(model.id)} />
              {model.active ? t("settings.llm.active", "Active") : t("settings.llm.use", "Use")}
            </label>
            <Button size="sm" variant="danger-ghost" onClick={() => ops.remove(model.id)}>
              {t("settings.llm.delete", "Delete")}
            </Button>
          </>
        ) : downloading ? (
          <>
            <span className="text-[12px]">{t("settings.llm.downloading", { pct, defaultValue: "Downloading… {{pct}}%" })}</span>
            <Button size="sm" variant="secondary" onClick={() => ops.cancel(model.id)}>
              {t("settings.llm.cancel", "Cancel")}
            </Button>
          </>
        ) : (
          <Button size="sm" disabled={row.starting === true} onClick={() => ops.download(model.id)}>
            {t("settings.llm.download", "Download")}
          </Button>
        )}
      </div>
      {downloading ? (
        <div className="mt-2 h-1 rounded bg-divider" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
          <div className="h-1 rounded bg-accent" style={{ width: `${pct}%` }} />
        </div>
      ) : null}
      {row.error ? <p className="mt-1 text-[12px] text-red-600">{row.error}</p> : null}
    </div>
  );
}

export function OfflineAiModelGroup() {
  const { t } = useTranslation();
  const ops = useLlmModels();
  return (
    <SettingsSection title={t("settings.llm.group", "Offline AI model")} description={t("settings.llm.description", "Download a small local model to power Rewrite / Formal / Summarize fully offline. No model selected means those AI actions stay disabled unless you configure a cloud provider under Post-Processing.")}>
      {ops.loading ? (
        <p className="text-[12px] text-muted">{t("settings.llm.loading", "Loading models…")}</p>
      ) : ops.models.length === 0 ? (
        <p className="text-[12px] text-muted">{t("settings.llm.empty", "No models available.")}</p>
      ) : (
        <div className="flex flex-col gap-2">
          {ops.models.map((m) => (
            <ModelCard key={m.id} model={m} row={ops.rows[m.id] ?? {}} ops={ops} />
          ))}
        </div>
      )}
    </SettingsSection>
  );
}

const ROLE = "transform";

export function TransformsModelGroup() {
  const { t } = useTranslation();
  const [models, setModels] = useState<LocalModelInfo[]>([]);
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [reasoning, setReasoning] = useState(false);
  const [reasoningBusy, setReasoningBusy] = useState(false);
  const read = useCallback(async () => {
    const [list, stored] = await Promise.allSettled([commands.listLocalModels(), commands.getTaskModel(ROLE)]);
    if (list.status === "fulfilled") setModels(list.value);
    if (stored.status === "fulfilled") setPath(stored.value);
  }, []);
  useEffect(() => {
    void read();
    commands.getTransformReasoning().then(setReasoning, () => {});
  }, [read]);
  const choose = async (value: string) => {
    setBusy(true);
    setPath(value);
    try {
      const r = await commands.setTaskModel(ROLE, value);
      if (r.status === "error") await read();
    } catch {
      await read();
    } finally {
      setBusy(false);
    }
  };
  const toggleReasoning = async (on: boolean) => {
    const old = reasoning;
    setReasoningBusy(true);
    setReasoning(on);
    try {
      const r = await commands.setTransformReasoning(on);
      if (r.status !== "ok") setReasoning(old);
    } catch {
      setReasoning(old);
    } finally {
      setReasoningBusy(false);
    }
  };
  return (
    <SettingsSection title={t("settings.cleanup.groups.transformModel", "Transforms model")}>
      <SettingRow
        title={t("settings.taskModel.transform.title", "Model for quick transforms")}
        description={t("settings.taskModel.transform.description", "Which local model runs Rewrite / Formal / Summarize. Pick a small, fast model (e.g. Gemma) here while your chat uses a larger one. “Same as chat model” uses whatever you selected in the AI Chat dropdown.")}
      >
        <div className="max-w-[240px]">
          <Dropdown
            label={t("settings.taskModel.transform.title", "Model for quick transforms")}
            disabled={busy}
            selectedValue={path}
            options={[{ value: "", label: t("settings.taskModel.sameAsDefault", "Same as chat model") }, ...models.map((m) => ({ value: m.path, label: m.name }))]}
            onSelect={(v) => void choose(v)}
          />
        </div>
      </SettingRow>
      <ToggleRow
        label={t("settings.transformReasoning.label", "Let the transforms model reason")}
        description={t(
          "settings.transformReasoning.description",
          "When on, a reasoning model (such as Qwen3) thinks before rewriting or summarising: slower, sometimes better on complex text. Off is fast and direct. Affects only reasoning models.",
        )}
        checked={reasoning}
        busy={reasoningBusy}
        onChange={(v) => void toggleReasoning(v)}
      />
    </SettingsSection>
  );
}

// Both groups, for the Cleanup page of builds with local AI.
export function LocalAiGroups() {
  return (
    <>
      <OfflineAiModelGroup />
      <TransformsModelGroup />
    </>
  );
}
