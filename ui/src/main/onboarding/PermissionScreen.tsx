// The first onboarding step: microphone access allowed by the operating system (on Linux it always
// is) and a microphone present.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { AlertBox, Button, OnboardingLockup } from "../controls/controls";
import { CheckIcon, LoaderIcon, MicIcon, RefreshIcon } from "../icons";
import { settingsStore } from "../stores/settingsStore";
import { notify } from "../toasts";
import { osContext } from "../../i18n";
import { platform } from "../../shell";

type MicState = "checking" | "needed" | "waiting" | "granted";
type Blocker = null | "noDevice" | "checkFailed";

const COMPLETE_AFTER_MS = 300;
const POLL_MS = 1000;
const MAX_POLL_FAILURES = 3;

async function accessAllowed(): Promise<boolean> {
  const status = await commands.getWindowsMicrophonePermissionStatus();
  return !status.supported || status.overall_access !== "denied";
}

export function PermissionScreen({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation();
  const [mic, setMic] = useState<MicState>("checking");
  const [blocker, setBlocker] = useState<Blocker>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const pollFailures = useRef(0);
  const completion = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reported = useRef(false);
  const gone = useRef(false);
  const complete = useRef(onComplete);
  complete.current = onComplete;

  const completeSoon = useCallback(() => {
    void settingsStore.refreshAudioDevices();
    void settingsStore.refreshOutputDevices();
    if (completion.current) return;
    completion.current = setTimeout(() => {
      if (reported.current || gone.current) return;
      reported.current = true;
      complete.current();
    }, COMPLETE_AFTER_MS);
  }, []);

  const deviceCheck = useCallback(async () => {
    let found = false;
    try {
      const r = await commands.getAvailableMicrophones();
      found = r.status === "ok" && r.data.length > 0;
    } catch (error) {
      console.error("Failed to list microphones:", error);
    }
    if (gone.current) return;
    if (!found) return setBlocker("noDevice");
    setBlocker(null);
    completeSoon();
  }, [completeSoon]);

  const check = useCallback(async () => {
    try {
      const allowed = await accessAllowed();
      if (gone.current) return;
      if (!allowed) {
        setMic("needed");
        setBlocker(null);
        return;
      }
      setMic("granted");
      await deviceCheck();
    } catch (error) {
      console.warn("Failed to check Windows microphone permissions:", error);
      if (gone.current) return;
      setMic("needed");
      setBlocker("checkFailed");
    }
  }, [deviceCheck]);

  const stopPolling = () => {
    if (poll.current) clearInterval(poll.current);
    poll.current = null;
  };

  useEffect(() => {
    gone.current = false;
    void check();
    return () => {
      gone.current = true;
      stopPolling();
      if (completion.current) clearTimeout(completion.current);
      completion.current = null;
    };
  }, [check]);

  const askForAccess = async () => {
    try {
      const r = await commands.openMicrophonePrivacySettings();
      if (r.status === "error") throw r.error;
    } catch (error) {
      console.error("Failed to request microphone permission:", error);
      notify.error({ title: t("onboarding.permissions.errors.requestFailed") });
      return;
    }
    setMic("waiting");
    if (poll.current) return;
    pollFailures.current = 0;
    poll.current = setInterval(async () => {
      try {
        if (!(await accessAllowed())) return;
        stopPolling();
        pollFailures.current = 0;
        setMic("granted");
        await deviceCheck();
      } catch (error) {
        console.error("Error checking permissions:", error);
        if (++pollFailures.current >= MAX_POLL_FAILURES) {
          stopPolling();
          notify.error({ title: t("onboarding.permissions.errors.checkFailed") });
        }
      }
    }, POLL_MS);
  };

  if (mic === "checking" && blocker === null)
    return (
      <div className="flex h-screen items-center justify-center" role="status" aria-label={t("common.loading")}>
        <LoaderIcon size={28} className="animate-spin text-muted motion-reduce:animate-none" />
      </div>
    );

  if (blocker) {
    const base = `onboarding.permissions.windows.${blocker}`;
    const os = osContext();
    // Linux has no microphone privacy page to open: the sound server decides.
    const linux = platform() === "linux";
    return (
      <div className="flex h-screen flex-col items-center justify-center gap-6 px-8" data-onboarding="blocker">
        <OnboardingLockup width={200} />
        <div className="w-full max-w-lg">
          <AlertBox variant="warning">
            <h2 className="font-semibold">{t(`${base}.title`, os)}</h2>
            <p className="mt-1">{t(`${base}.description`, os)}</p>
            <ol className="mt-2 list-decimal ps-5">
              <li>{t(`${base}.step1`, os)}</li>
              <li>{t(`${base}.step2`, os)}</li>
              <li>{t(`${base}.step3`, os)}</li>
            </ol>
          </AlertBox>
          <div className="mt-4 flex flex-wrap justify-end gap-2">
            <Button
              variant="secondary"
              onClick={() => {
                setBlocker(null);
                setMic("granted");
                completeSoon();
              }}
            >
              {t("onboarding.permissions.windows.continueAnyway")}
            </Button>
            {blocker === "checkFailed" && !linux ? (
              <Button
                variant="secondary"
                onClick={() => {
                  setBlocker(null);
                  void askForAccess();
                }}
              >
                {t("accessibility.openSettings")}
              </Button>
            ) : null}
            <Button
              onClick={() => {
                setBlocker(null);
                setMic("checking");
                void check();
              }}
            >
              <RefreshIcon size={14} />
              {t("onboarding.permissions.windows.tryAgain")}
            </Button>
          </div>
        </div>
      </div>
    );
  }

  if (mic === "granted")
    return (
      <div className="flex h-screen flex-col items-center justify-center gap-3" data-onboarding="granted">
        <CheckIcon size={56} className="text-status-ready" />
        <p className="text-lg font-medium">{t("onboarding.permissions.allGranted")}</p>
      </div>
    );

  return (
    <div className="flex h-screen flex-col items-center justify-center gap-6 px-8" data-onboarding="permissions">
      <OnboardingLockup width={200} />
      <div className="text-center">
        <h1 className="text-xl font-semibold">{t("onboarding.permissions.title")}</h1>
        <p className="text-muted">{t("onboarding.permissions.description")}</p>
      </div>
      <div className="flex w-full max-w-md items-center gap-3 rounded-xl border border-hairline bg-panel p-4">
        <MicIcon size={20} className="shrink-0 text-accent-text" />
        <div className="flex-1">
          <h2 className="font-medium">{t("onboarding.permissions.microphone.title")}</h2>
          <p className="text-[13px] text-muted">{t("onboarding.permissions.microphone.description")}</p>
        </div>
        {mic === "waiting" ? (
          <span className="flex items-center gap-1 text-[13px] text-muted">
            <LoaderIcon size={14} className="animate-spin motion-reduce:animate-none" />
            {t("onboarding.permissions.waiting")}
          </span>
        ) : (
          <Button onClick={() => void askForAccess()}>{t("accessibility.openSettings")}</Button>
        )}
      </div>
    </div>
  );
}
