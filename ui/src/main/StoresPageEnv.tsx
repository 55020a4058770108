// Gives the pages their environment from the window's own stores: the settings store, the toasts,
// the shortcut recorders, the local AI model groups and the phrase open request.
import { useMemo, type ReactNode } from "react";
import type { AppSettings } from "../bindings";
import { LocalAiGroups } from "./pages/localAi/LocalAiGroups";
import { PageEnvProvider, type PageEnv } from "./pages/pageEnv";
import { phraseOpenRequest } from "./phraseOpenRequest";
import { ShortcutRecorder } from "./shortcuts/ShortcutRecorder";
import { useSettings } from "./stores/settingsStore";
import { notify } from "./toasts";

export function StoresPageEnv({ children }: { children: ReactNode }) {
  const s = useSettings();
  const value: Partial<PageEnv> = useMemo(
    () => ({
      settings: s.settings,
      defaults: s.defaultSettings,
      isBusy: s.isUpdating,
      setSetting: (key, v) => void s.updateSetting(key as keyof AppSettings, v as never),
      reloadSettings: () => void s.refreshSettings(),
      notifyError: (title, description) => void notify.error({ title, description }),
      notifySuccess: (title, description) => void notify.success({ title, description }),
      hotkey: (id) => <ShortcutRecorder shortcutId={id} />,
      localAiGroups: () => <LocalAiGroups />,
      takePhraseOpenRequest: phraseOpenRequest.take,
    }),
    [s],
  );
  return <PageEnvProvider value={value}>{children}</PageEnvProvider>;
}
