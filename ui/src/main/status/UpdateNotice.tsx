// One line about updates: it checks (on its own, or when asked), offers a found update, asks before
// installing and shows the install's progress.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { brand } from "../../brand/brand";
import { invoke, listen } from "../../shell";
import { Button } from "../controls/controls";
import { ModalDialog } from "../controls/ModalDialog";
import { useScrollRegion } from "../controls/scrollRegion";
import { useSettings } from "../stores/settingsStore";
import { UpdateNoticeModel } from "./updateNoticeModel";
import { noticeLine, shellUpdater, type Updater } from "./updates";
import { OutsideText } from "../../outsideText";
import { ElementText } from "../../ElementText";

export function UpdateNotice({ className, quiet = false, autoCheck = true, updater = shellUpdater }: { className?: string; quiet?: boolean; autoCheck?: boolean; updater?: Updater }) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const [model] = useState(() => new UpdateNoticeModel({ updater }));
  const s = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const checksOn = settings !== null && settings.update_checks_enabled === true;
  const notesScroll = useScrollRegion<HTMLDivElement>();

  useEffect(() => {
    if (settings !== null) model.setChecksOn(checksOn, autoCheck);
  }, [model, settings, checksOn, autoCheck]);
  useEffect(() => () => model.stop(), [model]);
  useEffect(() => {
    if (!autoCheck) return;
    let stop: (() => void) | undefined;
    let gone = false;
    void listen("check-for-updates", () => void model.userCheck()).then((u) => {
      if (gone) u();
      else stop = u;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [model, autoCheck]);

  const line = noticeLine(s);
  const shown = !quiet || s.update !== null || s.installing || s.upToDate || s.manualPending || s.errorKey !== null;
  const clickable = s.checksOn && !s.checking && !s.installing && (s.update !== null || !s.upToDate);
  const text = t(line.key, line.values);
  return (
    <>
      {shown ? (
        <div className={className} data-update-notice="">
          {/* While checks are on the line stays one button, so that the focus stays on it while it
              says that it checks, installs or found nothing new; it acts only when it can. */}
          {s.checksOn ? (
            <button
              type="button"
              aria-disabled={clickable ? undefined : true}
              onClick={() => clickable && void model.click()}
              className={`text-start text-[12px] ${clickable ? "hover:underline" : "cursor-default"} ${clickable && s.update ? "font-medium text-accent-text" : "text-muted"}`}
            >
              {text}
            </button>
          ) : (
            <span className="text-[12px] text-muted">{text}</span>
          )}
          {s.installing && s.percent !== null && s.percent > 0 && s.percent < 100 ? <progress max={100} value={s.percent} className="w-full" /> : null}
          {s.errorKey ? (
            <p role="status" className="text-[12px] text-status-error">
              {s.errorReason ? <ElementText i18nKey="footer.updateCheckFailedReason" values={{ reason: <OutsideText text={s.errorReason} /> }} /> : t(s.errorKey)}
            </p>
          ) : null}
        </div>
      ) : null}
      <ModalDialog
        open={s.confirmOpen}
        onOpenChange={(open) => !open && model.closeDialogs()}
        title={t("footer.updateConfirmTitle", { version: s.update?.version ?? "" })}
        footer={
          <>
            <Button variant="secondary" onClick={() => model.closeDialogs()}>
              {t("footer.updateLater")}
            </Button>
            <Button onClick={() => void model.install()}>{t("footer.updateInstallRestart")}</Button>
          </>
        }
      >
        <p className="text-[13px]">{t("footer.updateConfirmBody")}</p>
        {s.update?.notes.trim() ? (
          <>
            <h3 className="mt-3 text-[13px] font-medium">{t("footer.updateNotesHeading")}</h3>
            <div ref={notesScroll} aria-label={t("footer.updateNotesHeading")} className="max-h-[10rem] overflow-y-auto text-[12px] whitespace-pre-wrap text-muted">
              {s.update.notes}
            </div>
          </>
        ) : null}
      </ModalDialog>
      <ModalDialog
        open={s.portableOpen}
        onOpenChange={(open) => !open && model.closeDialogs()}
        title={t("footer.portableUpdateTitle")}
        footer={
          <>
            <Button variant="secondary" onClick={() => model.closeDialogs()}>
              {t("common.close")}
            </Button>
            <Button
              onClick={() => {
                void invoke("plugin:opener|open_url", { url: brand.urls.download }).catch((e) => console.error("Failed to open the download page:", e));
                model.closeDialogs();
              }}
            >
              {t("footer.portableUpdateOpenDownloads")}
            </Button>
          </>
        }
      >
        <p className="text-[13px]">{t("footer.portableUpdateHelp")}</p>
      </ModalDialog>
    </>
  );
}
