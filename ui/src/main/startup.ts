// The shell's start-up decisions: whether onboarding is still to do, and whether an installed model
// can be made the active one.
import { commands } from "../bindings";
import { platform } from "../shell";

export type Phase = "loading" | "accessibility" | "setup" | "finishing" | "done";

// Onboarding finished earlier and microphone access still allowed → straight to the pages.
export async function startupCheck(): Promise<{ onboardingCompleted: boolean; phase: Phase }> {
  try {
    const r = await commands.getAppSettings();
    const onboardingCompleted = r.status === "ok" && r.data.onboarding_completed === true;
    const missing = onboardingCompleted && (await microphoneConsentDenied());
    if (missing) {
      try {
        const shown = await commands.showMainWindowCommand();
        if (shown.status === "error") throw shown.error;
      } catch (error) {
        console.error("Failed to show main window for permission onboarding:", error);
      }
    }
    return { onboardingCompleted, phase: onboardingCompleted && !missing ? "done" : "accessibility" };
  } catch (error) {
    console.error("Failed to check onboarding status:", error);
    return { onboardingCompleted: false, phase: "accessibility" };
  }
}

// The operating system's microphone consent; on Linux there is none (not supported), which counts as allowed.
async function microphoneConsentDenied(): Promise<boolean> {
  if (platform() === "macos") return false;
  try {
    const status = await commands.getWindowsMicrophonePermissionStatus();
    return status.supported && status.overall_access === "denied";
  } catch (error) {
    console.error("Failed to check Windows microphone permissions:", error);
    return false;
  }
}

async function activateInstalledModel(): Promise<boolean> {
  try {
    const current = await commands.getCurrentModel();
    if (current.status !== "ok" || !current.data) return false;
    const info = await commands.getModelInfo(current.data);
    if (info.status !== "ok" || !info.data?.is_downloaded) return false;
    const set = await commands.setActiveModel(current.data);
    if (set.status === "error") {
      console.error("Failed to activate the preinstalled model:", set.error);
      return false;
    }
    return true;
  } catch (error) {
    console.error("Failed to check for a preinstalled model:", error);
    return false;
  }
}

// Single flight: callers while a check runs share its answer; the next call after it starts anew.
export function singleFlight(check: () => Promise<boolean>): () => Promise<boolean> {
  let running: Promise<boolean> | null = null;
  return () =>
    (running ??= check().finally(() => {
      running = null;
    }));
}

export const checkPreinstalledModel = singleFlight(activateInstalledModel);
