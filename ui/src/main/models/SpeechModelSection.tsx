// The speech model block of the Advanced page: the current model, the way back to the built-in
// one, the catalogue, and adding models of one's own.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { invoke } from "../../shell";
import { Button, SettingsSection } from "../controls/controls";
import { ChevronDownIcon, RefreshIcon } from "../icons";
import { modelStore, useModels } from "../stores/modelStore";
import { ModelCard } from "./ModelCard";
import { cardStatus, catalogueOrder, currentSituation, isLegacy, legacyApplies, modelDisplayName } from "./modelFacts";
import { isolate } from "../../outsideText";

// The desktop's question dialog; its first answer (Return, Space) is the cancel label's.
async function askBeforeDeleting(title: string, message: string, okLabel: string, cancelLabel: string): Promise<boolean> {
  try {
    return await invoke<boolean>("plugin:dialog|ask", { message, title, kind: "warning", okLabel, cancelLabel });
  } catch (error) {
    console.error("Failed to ask before deleting a model:", error);
    return false;
  }
}

// After a delete the focus, which was on the Delete button the delete took away, goes to the
// deleted model's card (a catalogue model stays, to be downloaded again), else to the first card.
function focusAfterDelete(id: string) {
  const focused = document.activeElement;
  if (focused && focused !== document.body && focused.isConnected) return;
  const section = document.getElementById("speech-model");
  const own = section?.querySelector<HTMLElement>(`[data-model-id="${CSS.escape(id)}"] h3 button:not([disabled])`);
  (own ?? section?.querySelector<HTMLElement>("[data-model-id] h3 button:not([disabled])"))?.focus();
}

export function SpeechModelSection() {
  const { t } = useTranslation();
  const s = useModels();
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);
  const builtIn = s.models.find((m) => m.is_bundled);
  const situation = currentSituation(s.models, s.currentModel);
  const [open, setOpen] = useState(false);
  const catalogueOpen = !builtIn || open;
  const current = s.models.find((m) => m.id === s.currentModel);
  const { runnable, notRunnable } = catalogueOrder(s.models);
  const legacy = legacyApplies(s.models);
  // Texts about the built-in model have a form for builds without one.
  const builtInContext = builtIn ? {} : { context: "noBuiltIn" };

  const select = async (id: string) => {
    setSwitchingTo(id);
    try {
      await modelStore.selectModel(id);
    } finally {
      setSwitchingTo(null);
    }
  };
  const remove = async (id: string) => {
    const model = s.models.find((m) => m.id === id);
    const modelName = isolate(model?.name || id);
    const question = id === s.currentModel ? t("settings.models.deleteActiveConfirm", { modelName }) : t("settings.models.deleteConfirm", { modelName });
    if (!(await askBeforeDeleting(t("settings.models.deleteTitle"), question, t("common.delete"), t("modelSelector.cancel")))) return;
    if (await modelStore.deleteModel(id)) requestAnimationFrame(() => focusAfterDelete(id));
  };
  const card = (m: (typeof s.models)[number]) => {
    const progress = s.downloadProgress[m.id];
    return (
      <ModelCard
        key={m.id}
        model={m}
        status={cardStatus(m, s, switchingTo)}
        disabled={switchingTo !== null}
        showRecommended={false}
        legacy={legacy && isLegacy(m)}
        onSelect={(id) => void select(id)}
        onDownload={(id) => void modelStore.downloadModel(id)}
        onCancel={(id) => void modelStore.cancelDownload(id)}
        onDelete={(id) => void remove(id)}
        downloadProgress={progress?.percentage}
        downloadSpeed={s.downloadStats[m.id]?.speed}
      />
    );
  };

  return (
    <SettingsSection id="speech-model" title={t("settings.speechModel.title")} description={t("settings.speechModel.description", builtInContext)}>
      <div className="py-3">
        <div className="text-[12px] text-muted">{t("settings.speechModel.current")}</div>
        <div className="font-medium" data-current-model={s.currentModel}>
          {situation === "builtIn" ? t("settings.speechModel.builtInName") : current ? modelDisplayName(current, t) : t("settings.speechModel.noneSelected")}
        </div>
        {builtIn ? null : <p className="text-[12px] text-muted">{t("settings.speechModel.noBuiltIn")}</p>}
      </div>
      {situation === "otherWithBuiltIn" && builtIn ? (
        <div className="pb-3">
          <Button variant="secondary" disabled={switchingTo !== null} onClick={() => void select(builtIn.id)}>
            {switchingTo === builtIn.id ? t("modelSelector.switching") : t("settings.speechModel.switchBack")}
          </Button>
        </div>
      ) : null}
      {builtIn ? (
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex items-center gap-1 py-2 text-[13px] font-medium">
          <ChevronDownIcon size={14} className={open ? "" : "-rotate-90 rtl:rotate-90"} />
          {t("settings.speechModel.useDifferent")}
        </button>
      ) : null}
      {catalogueOpen ? (
        <div className="flex flex-col gap-2 py-2" data-catalogue="">
          <p className="text-[12px] text-muted">{t("settings.speechModel.catalogDescription", builtInContext)}</p>
          {runnable.map(card)}
          {notRunnable.length > 0 ? (
            <div className="mt-2 flex flex-col gap-2" data-not-runnable="">
              <h3 className="text-[13px] font-medium text-muted">{t("modelSelector.notRunnableGroup")}</h3>
              {notRunnable.map(card)}
            </div>
          ) : null}
        </div>
      ) : null}
      <div className="mt-2 rounded-lg border border-hairline p-3">
        <h3 className="text-[13px] font-medium">{t("settings.speechModel.import.title")}</h3>
        <p className="text-[12px] text-muted">{t("settings.speechModel.import.description")}</p>
        <div className="mt-2 flex gap-2">
          <Button
            variant="secondary"
            size="sm"
            onClick={() =>
              void commands
                .openModelsDir()
                .then((r) => {
                  if (r.status === "error") console.error("Failed to open the models folder:", r.error);
                })
                .catch((error) => console.error("Failed to open the models folder:", error))
            }
          >
            {t("settings.speechModel.import.openFolder")}
          </Button>
          <Button variant="secondary" size="sm" disabled={s.isRescanning} onClick={() => void modelStore.rescanLocalModels()}>
            <RefreshIcon size={12} className={s.isRescanning ? "animate-spin motion-reduce:animate-none" : ""} />
            {t("settings.models.rescan.label")}
          </Button>
        </div>
      </div>
    </SettingsSection>
  );
}
