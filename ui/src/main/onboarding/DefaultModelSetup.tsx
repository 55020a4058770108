// The first-run download screen: progress, speed and time left, and on failure the reason with a
// way to try again.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { brand } from "../../brand/brand";
import { invoke } from "../../shell";
import { AlertBox, Button, OnboardingLockup } from "../controls/controls";
import { LoaderIcon, RefreshIcon } from "../icons";
import { FirstRunSetup } from "./firstRunSetup";
import { downloadSizeText, durationText, megabytes, percentDone, remainingSeconds, speedText } from "./setupNumbers";
import { ElementText } from "../../ElementText";
import { OutsideText } from "../../outsideText";

// Sizes and times with their units read left to right in every language.
const measure = (text: string) => <OutsideText direction="ltr" text={text} />;

export function DefaultModelSetup({ onReady }: { onReady: () => Promise<boolean> }) {
  const { t } = useTranslation();
  const [setup] = useState(() => new FirstRunSetup({ onReady, activateFailedText: t("onboarding.setup.activateFailed") }));
  useEffect(() => {
    void setup.start();
    return () => setup.dispose();
  }, [setup]);
  const s = useSyncExternalStore(setup.subscribe, setup.getSnapshot);
  const percent = Math.round(percentDone(s.downloaded, s.total));
  const left = remainingSeconds(s.downloaded, s.total, s.speed);

  return (
    <div className="flex h-screen flex-col items-center justify-center gap-6 px-8" data-onboarding="setup" data-setup-phase={s.phase}>
      <OnboardingLockup width={200} />
      <div className="w-full max-w-lg">
        <h1 className="text-xl font-semibold"><ElementText i18nKey="onboarding.setup.title" values={{ size: measure(downloadSizeText(s.total)) }} /></h1>
        <p className="mt-1 text-muted">{t("onboarding.setup.description")}</p>
        {s.phase === "error" ? (
          <div className="mt-5">
            <AlertBox>
              <div className="font-semibold">{t("onboarding.setup.errorTitle")}</div>
              <p className="mt-1"><ElementText i18nKey="onboarding.setup.errorGuidance" values={{ host: <OutsideText direction="ltr" text={s.host} /> }} /></p>
              {s.error ? <OutsideText as="pre" className="mt-2 font-mono text-[12px] whitespace-pre-wrap" text={s.error} /> : null}
            </AlertBox>
            <div className="mt-4 flex justify-end gap-2">
              <Button variant="secondary" onClick={() => void invoke("plugin:opener|open_url", { url: brand.urls.offlineDownload }).catch((e) => console.error("Failed to open the download page:", e))}>
                {t("onboarding.setup.offlineInstaller")}
              </Button>
              <Button onClick={setup.retry}>
                <RefreshIcon size={14} />
                {t("onboarding.setup.retry")}
              </Button>
            </div>
          </div>
        ) : (
          <div className="mt-5">
            <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} className="h-2 overflow-hidden rounded-full bg-inset">
              <div className="h-full bg-accent transition-[width]" style={{ width: `${percent}%` }} />
            </div>
            <div className="mt-2 flex justify-between text-[13px] text-muted">
              <span>
                {s.phase === "downloading"
                  ? <ElementText i18nKey="onboarding.setup.progress" values={{ done: measure(megabytes(s.downloaded)), total: measure(megabytes(s.total)) }} />
                  : t(s.phase === "verifying" ? "onboarding.setup.verifying" : "onboarding.setup.finishing")}
              </span>
              {s.phase === "downloading" ? (
                s.speed > 0 ? <span><ElementText i18nKey="onboarding.setup.speedEta" values={{ speed: speedText(s.speed), eta: left === null ? "…" : measure(durationText(left)) }} /></span> : null
              ) : (
                <LoaderIcon size={14} className="animate-spin motion-reduce:animate-none" />
              )}
            </div>
            <p className="mt-4 text-[12px] text-muted">{t("onboarding.setup.resumeNote")}</p>
          </div>
        )}
      </div>
    </div>
  );
}
