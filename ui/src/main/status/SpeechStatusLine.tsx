// The sidebar's line telling whether dictation can work, with a way to the speech model settings.
import { useTranslation } from "react-i18next";
import { AlertCircleIcon, LoaderIcon } from "../icons";
import { useSpeechStatus, type SpeechStatus } from "./speechStatus";
import { isolate, tooltipText } from "../../outsideText";

export function statusTexts(status: SpeechStatus, dictating: boolean, t: (key: string, o?: Record<string, unknown>) => string) {
  const percent = { percent: status.percent ?? 0 };
  const visible = status.kind === "ready" && dictating ? t("shell.status.dictating") : t(`shell.status.${status.kind}`, percent);
  const state = t(status.labelKey, percent);
  const lines = [status.modelName ? t("speechStatus.tooltip", { model: isolate(status.modelName), state }) : state];
  if (status.hintKey) lines.push(t(status.hintKey));
  if (status.error) lines.push(status.error);
  return { visible, state, tooltip: lines.join("\n") };
}

export function StatusIcon({ tone }: { tone: SpeechStatus["tone"] }) {
  if (tone === "error") return <AlertCircleIcon size={13} className="shrink-0 text-status-error" />;
  if (tone === "busy") return <LoaderIcon size={13} className="shrink-0 animate-spin text-status-warn motion-reduce:animate-none" />;
  return <span className={`inline-block h-[7px] w-[7px] shrink-0 rounded-full ${tone === "ready" ? "bg-status-ready" : "bg-muted"}`} />;
}

export function SpeechStatusLine({ onManage, dictating }: { onManage?: () => void; dictating: boolean }) {
  const { t } = useTranslation();
  const status = useSpeechStatus();
  const { visible, tooltip } = statusTexts(status, dictating, t);
  const colour = status.tone === "busy" ? "text-status-warn" : status.tone === "error" ? "text-status-error" : "text-muted";
  const body = (
    <>
      <StatusIcon tone={status.tone} />
      {/* Its own direction: an English status on a right-to-left page keeps its words in order.
          The sidebar is narrow: the status wraps rather than being cut. */}
      <span dir="auto" className="min-w-0 text-start [overflow-wrap:anywhere]">
        {visible}
      </span>
    </>
  );
  return (
    <div className={`flex flex-wrap items-center gap-x-1.5 gap-y-0.5 text-[12px] ${colour}`} data-speech-status={status.kind}>
      {onManage ? (
        <button type="button" title={tooltipText(tooltip)} aria-label={t("speechStatus.buttonLabel", { state: visible })} onClick={onManage} className="flex min-w-0 items-center gap-1.5 hover:underline">
          {body}
        </button>
      ) : (
        <span title={tooltipText(tooltip)} className="flex min-w-0 items-center gap-1.5">
          {body}
        </span>
      )}
      {status.needsFix && onManage ? (
        <button type="button" aria-label={t("speechStatus.fixLabel")} onClick={onManage} className="font-medium text-accent-text hover:underline">
          {t("speechStatus.fix")}
        </button>
      ) : null}
      <span className="sr-only" aria-live="polite">
        {t(status.announceKey)}
      </span>
    </div>
  );
}
