// One speech model with its state and actions. The card's own action (use the model, or download
// it) is a button on its name that covers the card, so that a click anywhere on the card still
// acts; the card's other buttons (delete, cancel) sit above it and are controls of their own.
import { useId } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../../bindings";
import { Badge } from "../controls/controls";
import { CheckIcon, DiskIcon, DownloadIcon, GlobeIcon, LoaderIcon } from "../icons";
import { isRunnable, languageSummary, modelDescription, modelDisplayName, quantisationTag, sizeText, type ModelCardStatus } from "./modelFacts";
import { distinctBases } from "./speechLanguages";
import { OutsideText, tooltipText } from "../../outsideText";

export type ModelCardProps = {
  model: ModelInfo;
  variant?: "default" | "featured";
  status?: ModelCardStatus;
  disabled?: boolean;
  onSelect: (id: string) => void;
  onDownload: (id: string) => void;
  onDelete?: (id: string) => void;
  onCancel?: (id: string) => void;
  downloadProgress?: number;
  downloadSpeed?: number;
  showRecommended?: boolean;
  // The model is of the older kind that the catalogue's own models replace (legacyApplies).
  legacy?: boolean;
};

const INTERACTIVE: ModelCardStatus[] = ["available", "active", "downloadable"];

export function ModelCard({ model, variant = "default", status = "downloadable", disabled = false, onSelect, onDownload, onDelete, onCancel, downloadProgress, downloadSpeed, showRecommended = true, legacy = false }: ModelCardProps) {
  const { t, i18n } = useTranslation();
  const badgesId = useId();
  const descriptionId = useId();
  const runnable = isRunnable(model);
  const inert = disabled || !runnable;
  const interactive = INTERACTIVE.includes(status);
  const name = modelDisplayName(model, t);
  const activate = () => {
    if (!interactive || inert) return;
    if (status === "downloadable") onDownload(model.id);
    else onSelect(model.id);
  };
  const languages = languageSummary(model, t);
  const tag = quantisationTag(model.filename);
  const border = status === "active" ? "border-accent" : variant === "featured" ? "border-hairline-strong border-2" : "border-hairline";
  return (
    <div
      data-model-id={model.id}
      data-model-status={status}
      className={`relative rounded-xl border bg-panel p-3 text-start ${border} ${interactive && !inert ? "hover:border-accent" : ""} ${inert ? "opacity-60" : ""}`}
    >
      <div className="flex flex-wrap items-center gap-1.5">
        <h3 className="name-wrap font-medium">
          {interactive ? (
            <button
              type="button"
              disabled={inert}
              aria-describedby={`${badgesId} ${descriptionId}`}
              onClick={activate}
              className="text-start after:absolute after:inset-0 after:rounded-xl after:content-[''] enabled:cursor-pointer disabled:cursor-not-allowed"
            >
              <OutsideText text={name} />
            </button>
          ) : (
            <OutsideText text={name} />
          )}
        </h3>
        <span id={badgesId} className="contents">
          {showRecommended && model.is_recommended && runnable ? <Badge>{t("onboarding.recommended")}</Badge> : null}
          {status === "active" ? (
            <Badge variant="success">
              <CheckIcon size={11} />
              {t("modelSelector.active")}
            </Badge>
          ) : null}
          {model.is_bundled ? <Badge variant="secondary">{t("modelSelector.builtIn")}</Badge> : null}
          {model.is_custom ? <Badge variant="secondary">{t("modelSelector.custom")}</Badge> : null}
          {legacy ? <Badge variant="secondary">{t("modelSelector.legacy")}</Badge> : null}
          {status === "switching" ? (
            <Badge variant="secondary">
              <LoaderIcon size={11} className="animate-spin motion-reduce:animate-none" />
              {t("modelSelector.switching")}
            </Badge>
          ) : null}
        </span>
      </div>
      <p id={descriptionId} className="mt-0.5 text-[13px] text-muted">
        {modelDescription(model, t)}
      </p>
      {!runnable ? <p className="mt-1 text-[12px] text-status-warn">{t("modelSelector.notRunnable")}</p> : null}
      {model.accuracy_score > 0 || model.speed_score > 0 ? (
        <div className="mt-2 hidden gap-4 min-[640px]:flex">
          {(
            [
              ["onboarding.modelCard.accuracy", model.accuracy_score],
              ["onboarding.modelCard.speed", model.speed_score],
            ] as const
          ).map(([key, score]) => (
            <div key={key} className="flex flex-1 items-center gap-2 text-[11px] text-muted">
              <span className="w-14">{t(key)}</span>
              <div className="h-1 flex-1 overflow-hidden rounded-full bg-inset">
                <div className="h-full bg-accent" style={{ width: `${Math.max(0, Math.min(1, score)) * 100}%` }} />
              </div>
            </div>
          ))}
        </div>
      ) : null}
      <div className="mt-2 flex flex-wrap items-center gap-3 border-t border-hairline pt-2 text-[12px] text-muted">
        {languages ? (
          <span className="relative flex items-center gap-1" title={tooltipText(t(distinctBases(model.supported_languages).length === 1 ? "modelSelector.capabilities.singleLanguage" : "modelSelector.capabilities.languageSelection"))}>
            <GlobeIcon size={12} />
            {languages}
          </span>
        ) : null}
        {model.supports_translation ? <span className="relative" title={tooltipText(t("modelSelector.capabilities.translation"))}>{t("modelSelector.capabilities.translate")}</span> : null}
        {model.supports_streaming ? <span className="relative" title={tooltipText(t("modelSelector.capabilities.streaming"))}>{t("modelSelector.streaming")}</span> : null}
        {INTERACTIVE.includes(status) ? (
          <span className="ms-auto flex items-center gap-1">
            {status === "downloadable" ? <DownloadIcon size={12} /> : <DiskIcon size={12} />}
            <OutsideText direction="ltr" text={sizeText(model.size_mb, i18n.resolvedLanguage)} />
            {tag ? <span className="font-mono">{tag}</span> : null}
          </span>
        ) : null}
        {onDelete && !model.is_bundled && (status === "available" || status === "active") ? (
          <button type="button" aria-label={t("modelSelector.deleteModel", { modelName: name })} onClick={() => onDelete(model.id)} className="relative text-status-error hover:underline">
            {t("common.delete")}
          </button>
        ) : null}
      </div>
      {status === "downloading" && downloadProgress !== undefined ? (
        <div className="mt-2">
          <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(downloadProgress)} className="h-1.5 overflow-hidden rounded-full bg-inset">
            <div className="h-full bg-accent" style={{ width: `${downloadProgress}%` }} />
          </div>
          <div className="mt-1 flex items-center justify-between text-[12px] text-muted">
            <span>{t("modelSelector.downloading", { percentage: Math.round(downloadProgress) })}</span>
            {downloadSpeed && downloadSpeed > 0 ? <span>{t("modelSelector.downloadSpeed", { speed: downloadSpeed.toFixed(1) })}</span> : null}
            {onCancel ? (
              <button type="button" aria-label={t("modelSelector.cancelDownload")} onClick={() => onCancel(model.id)} className="relative hover:underline">
                {t("modelSelector.cancel")}
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
      {status === "verifying" || status === "extracting" ? (
        <div className="mt-2">
          <div className="h-1.5 animate-pulse rounded-full bg-accent motion-reduce:animate-none" />
          <p className="mt-1 text-[12px] text-muted">{t(status === "verifying" ? "modelSelector.verifyingGeneric" : "modelSelector.extractingGeneric")}</p>
        </div>
      ) : null}
    </div>
  );
}
