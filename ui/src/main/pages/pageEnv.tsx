// What these pages need from the main window around them: the settings (read and written through
// the window's settings store), its toasts, the shortcut recorder and link opening. The window's
// shell provides it with PageEnvProvider; the defaults let a page stand alone.
import { createContext, useContext, type ReactNode } from "react";
import { toast } from "sonner";
import type { AppSettings } from "../../bindings";
import type { SavedSettingKey } from "../stores/settingsStore";
import { invoke } from "../../shell";
import { Keys } from "../../keys/Keys";
import { splitBindingKeys } from "../../keys/keys";

export type Notify = (title: string, description?: string) => void;

export type PageEnv = {
  settings: AppSettings | null;
  defaults: AppSettings | null;
  isBusy: (key: string) => boolean;
  setSetting: <K extends SavedSettingKey>(key: K, value: AppSettings[K]) => void;
  reloadSettings: () => void;
  notifyError: Notify;
  notifySuccess: Notify;
  // The recorder control of one shortcut binding.
  hotkey: (bindingId: string) => ReactNode;
  openUrl: (url: string) => void;
  // The local AI model groups of the cleanup page (shown only in builds with local AI chat).
  localAiGroups: () => ReactNode;
  // A request from another page to open the phrase editor, taken once.
  takePhraseOpenRequest: () => PhraseOpenRequest | null;
};

export type PhraseOpenRequest = { kind: "new" } | { kind: "edit"; id: number };

const currentBinding = (settings: AppSettings | null, id: string): string => settings?.bindings?.[id]?.current_binding ?? "";

export const bindingKeys = (settings: AppSettings | null, id: string) => splitBindingKeys(currentBinding(settings, id));

export const DEFAULT_PAGE_ENV: PageEnv = {
  settings: null,
  defaults: null,
  isBusy: () => false,
  setSetting: () => {},
  reloadSettings: () => {},
  notifyError: (title, description) => void toast.error(title, { description }),
  notifySuccess: (title, description) => void toast.success(title, { description }),
  hotkey: () => null,
  openUrl: (url) => void invoke("plugin:opener|open_url", { url }).catch(() => {}),
  takePhraseOpenRequest: () => null,
  localAiGroups: () => null,
};

const PageEnvContext = createContext<PageEnv>(DEFAULT_PAGE_ENV);

export function PageEnvProvider({ value, children }: { value: Partial<PageEnv>; children: ReactNode }) {
  return <PageEnvContext.Provider value={{ ...DEFAULT_PAGE_ENV, ...value }}>{children}</PageEnvContext.Provider>;
}

export const usePageEnv = () => useContext(PageEnvContext);

export function BindingKeys({ settings, id, size = "sm" }: { settings: AppSettings | null; id: string; size?: "sm" | "md" }) {
  const keys = bindingKeys(settings, id);
  return keys.length ? <Keys keys={keys} size={size} /> : null;
}
