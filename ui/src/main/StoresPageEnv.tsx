// Gives the pages their environment from the window's own stores: the settings store, the toasts,
// the shortcut recorders, the local AI model groups and the phrase open request.
import { Suspense, useMemo, type ReactNode } from "react";
import { PageEnvProvider, type PageEnv } from "./pages/pageEnv";
import { phraseOpenRequest } from "./phraseOpenRequest";
import { useSettings } from "./stores/settingsStore";
import { notify } from "./toasts";
import { lazyNamed } from "../lazyNamed";

// Loaded with the first page that shows them.
const LocalAiGroups = lazyNamed(() => import("./pages/localAi/LocalAiGroups"), "LocalAiGroups");
const ShortcutRecorder = lazyNamed(() => import("./shortcuts/ShortcutRecorder"), "ShortcutRecorder");

export function StoresPageEnv({ children }: { children: ReactNode }) {
  const s = useSettings();
  const value: Partial<PageEnv> = useMemo(
    () => ({
      settings: s.settings,
      defaults: s.defaultSettings,
      isBusy: s.isUpdating,
      setSetting: (key, v) => void s.updateSetting(key, v),
      reloadSettings: () => void s.refreshSettings(),
      notifyError: (title, description) => void notify.error({ title, description }),
      notifySuccess: (title, description) => void notify.success({ title, description }),
      hotkey: (id) => (
        <Suspense fallback={null}>
          <ShortcutRecorder shortcutId={id} />
        </Suspense>
      ),
      localAiGroups: () => (
        <Suspense fallback={null}>
          <LocalAiGroups />
        </Suspense>
      ),
      takePhraseOpenRequest: phraseOpenRequest.take,
    }),
    [s],
  );
  return <PageEnvProvider value={value}>{children}</PageEnvProvider>;
}
