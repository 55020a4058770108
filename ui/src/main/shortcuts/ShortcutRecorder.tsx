// One global shortcut, shown and re-recorded. With the shell's back end the page reads the keys of
// its own window; with the keyboard-hook back end the hook records them and reports them as events.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { commands, type ShortcutBinding } from "../../bindings";
import { Keys } from "../../keys/Keys";
import { formatShortcut, keyNameFromEvent, splitBindingKeys, stripSide } from "../../keys/keys";
import { listen } from "../../shell";
import { LinkButton, ResetButton, SettingRow } from "../controls/controls";
import { useSettings, type SettingsAccess } from "../stores/settingsStore";
import { notify } from "../toasts";
import { KeyCapture } from "./capture";
import { OutsideText } from "../../outsideText";
import { ElementText } from "../../ElementText";

export type ShortcutRecorderProps = { shortcutId: string; variant?: "row" | "panel"; disabled?: boolean };

type HookEvent = { modifiers: string[]; key: string; is_key_down: boolean; hotkey_string: string };

// What both capturing variants give the view.
type Capture = { capturing: boolean; display: string; keys: readonly string[]; start: () => void; area: RefObject<HTMLDivElement | null> };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const setFailed = (error: unknown) => <ElementText i18nKey="settings.general.shortcut.errors.set" values={{ error: <OutsideText text={errorText(error)} /> }} />;

// Stores a captured combination; a refusal restores the old one.
async function storeCombination(access: SettingsAccess, id: string, text: string, old: string, t: (k: string, o?: Record<string, unknown>) => string) {
  try {
    await access.updateBinding(id, text);
  } catch (error) {
    console.error("Failed to change binding:", error);
    notify.error({ title: setFailed(error) });
    if (old !== "") {
      try {
        await access.updateBinding(id, old);
      } catch (resetError) {
        console.error("Failed to reset binding:", resetError);
        notify.error({ title: t("settings.general.shortcut.errors.reset") });
      }
    }
  }
}

async function restoreOld(access: SettingsAccess, id: string, old: string, t: (k: string) => string) {
  try {
    await access.updateBinding(id, old);
  } catch (error) {
    console.error("Failed to restore original binding:", error);
    notify.error({ title: t("settings.general.shortcut.errors.restore") });
  }
}

const isOutside = (area: RefObject<HTMLDivElement | null>, e: MouseEvent) => !area.current?.contains(e.target as Node);

function usePageCapture(id: string, access: SettingsAccess): Capture {
  const { t } = useTranslation();
  const area = useRef<HTMLDivElement>(null);
  const [capturing, setCapturing] = useState(false);
  const [keys, setKeys] = useState<readonly string[]>([]);
  const state = useRef({ capture: new KeyCapture(), old: "", active: false });
  const binding = access.settings?.bindings?.[id];

  const end = useCallback(() => {
    const s = state.current;
    s.capture.reset();
    s.old = "";
    s.active = false;
    setKeys([]);
    setCapturing(false);
  }, []);

  const start = () => {
    const s = state.current;
    if (s.active) return;
    commands.suspendBinding(id).catch((error) => console.error("Failed to suspend binding:", error));
    s.old = binding?.current_binding ?? "";
    s.capture.reset();
    s.active = true;
    setKeys([]);
    setCapturing(true);
  };

  useEffect(() => {
    if (!capturing) return;
    const s = state.current;
    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      if (!s.active) return;
      if (s.capture.down(stripSide(keyNameFromEvent(e, "windows")))) setKeys([...s.capture.keys]);
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      if (!s.active) return;
      const text = s.capture.up(stripSide(keyNameFromEvent(e, "windows")));
      if (text === null) return;
      const old = s.old;
      s.active = false;
      const exists = access.store.getSnapshot().settings?.bindings?.[id] !== undefined;
      void (exists ? storeCombination(access, id, text, old, t) : Promise.resolve()).finally(end);
    };
    const onClick = (e: MouseEvent) => {
      if (!s.active || !isOutside(area, e)) return;
      const old = s.old;
      s.active = false;
      const done =
        old !== "" ? restoreOld(access, id, old, t) : commands.resumeBinding(id).then(() => {}, (error) => console.error("Failed to resume binding:", error));
      void done.finally(end);
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("click", onClick, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("click", onClick, true);
    };
  }, [capturing, access, id, t, end]);

  return { capturing, display: formatShortcut(keys.join("+")), keys, start, area };
}

function useHookCapture(id: string, access: SettingsAccess): Capture {
  const { t } = useTranslation();
  const area = useRef<HTMLDivElement>(null);
  const [capturing, setCapturing] = useState(false);
  const [combo, setCombo] = useState("");
  const state = useRef({ old: "", combo: "", active: false });
  const binding = access.settings?.bindings?.[id];

  const stopRecording = () => commands.stopTovixKeysRecording().catch((error) => console.error("Failed to stop recording:", error));

  const end = useCallback(() => {
    state.current = { old: "", combo: "", active: false };
    setCombo("");
    setCapturing(false);
  }, []);

  const start = async () => {
    const s = state.current;
    if (s.active) return;
    const old = binding?.current_binding ?? "";
    try {
      const r = await commands.startTovixKeysRecording(id);
      if (r.status === "error") throw r.error;
    } catch (error) {
      console.error("Failed to start recording:", error);
      notify.error({ title: setFailed(error) });
      return;
    }
    state.current = { old, combo: "", active: true };
    setCombo("");
    setCapturing(true);
  };

  useEffect(() => {
    if (!capturing) return;
    const s = state.current;
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<HookEvent>("tovix-keys-event", ({ payload }) => {
      if (!s.active || !payload) return;
      if (payload.is_key_down) {
        if (payload.hotkey_string) {
          s.combo = payload.hotkey_string;
          setCombo(payload.hotkey_string);
        }
      } else if (s.combo !== "") {
        s.active = false;
        void storeCombination(access, id, s.combo, s.old, t).finally(end);
      }
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    const onClick = (e: MouseEvent) => {
      if (!s.active || !isOutside(area, e)) return;
      s.active = false;
      const old = s.old;
      void (old !== "" ? restoreOld(access, id, old, t) : Promise.resolve()).finally(end);
    };
    window.addEventListener("click", onClick, true);
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener("click", onClick, true);
      void stopRecording();
    };
  }, [capturing, access, id, t, end]);

  return { capturing, display: formatShortcut(combo), keys: splitBindingKeys(combo), start: () => void start(), area };
}

function useCapture(id: string, access: SettingsAccess, hook: boolean): Capture {
  const page = usePageCapture(id, access);
  const hooked = useHookCapture(id, access);
  return hook ? hooked : page;
}

function RowView({ binding, capture, disabled, access }: { binding: ShortcutBinding; capture: Capture; disabled: boolean; access: SettingsAccess }) {
  const { t, i18n } = useTranslation();
  const id = binding.id;
  const nameKey = `settings.general.shortcut.bindings.${id}.name`;
  const descriptionKey = `settings.general.shortcut.bindings.${id}.description`;
  return (
    <SettingRow title={i18n.exists(nameKey) ? t(nameKey) : binding.name} description={i18n.exists(descriptionKey) ? t(descriptionKey) : binding.description} disabled={disabled}>
      <div className="flex items-center gap-1">
        {capture.capturing ? (
          <div ref={capture.area} aria-live="polite" className="rounded-md border border-accent bg-accent-tint px-3 py-1 text-[13px]">
            {capture.display || t("settings.general.shortcut.pressKeys")}
          </div>
        ) : (
          <button type="button" disabled={disabled} onClick={capture.start} className="rounded-md border border-divider bg-panel px-3 py-1 font-mono text-[13px] disabled:opacity-50">
            {binding.current_binding ? formatShortcut(binding.current_binding) : t("settings.general.shortcut.unset")}
          </button>
        )}
        <ResetButton disabled={access.isUpdating(`binding_${id}`)} onClick={() => void access.resetBinding(id)} />
      </div>
    </SettingRow>
  );
}

function PanelView({ binding, capture, disabled, access }: { binding: ShortcutBinding; capture: Capture; disabled: boolean; access: SettingsAccess }) {
  const { t } = useTranslation();
  const links = useRef<HTMLDivElement>(null);
  const wasCapturing = useRef(false);
  useEffect(() => {
    if (wasCapturing.current && !capture.capturing && (document.activeElement === null || document.activeElement === document.body)) {
      links.current?.querySelector("button")?.focus();
    }
    wasCapturing.current = capture.capturing;
  }, [capture.capturing]);
  const current = binding.current_binding;
  const canReset = binding.default_binding !== "" && binding.default_binding !== current;
  return (
    <div className="flex flex-col gap-2">
      <div
        ref={capture.area}
        aria-live="polite"
        data-testid="shortcut-panel"
        className={`flex min-h-[44px] items-center justify-center rounded-lg min-[1000px]:min-h-[50px] ${capture.capturing ? "border border-dashed border-accent" : ""}`}
      >
        {capture.capturing ? (
          capture.keys.length > 0 ? (
            <Keys keys={capture.keys.map((k) => splitBindingKeys(k)[0] ?? k)} size="panel" tone="light" />
          ) : (
            <span className="text-[13px] text-muted">{t("settings.dictationPage.shortcut.pressNow")}</span>
          )
        ) : current ? (
          <Keys keys={splitBindingKeys(current)} size="panel" tone="light" />
        ) : (
          <span className="text-[13px] text-muted">{t("settings.dictationPage.shortcut.unset")}</span>
        )}
      </div>
      <div ref={links} className="flex items-center gap-3">
        {capture.capturing ? (
          <>
            <span className="text-[12px] text-muted">{t("settings.dictationPage.shortcut.captureHint")}</span>
            <LinkButton key="cancel">{t("settings.dictationPage.shortcut.cancel")}</LinkButton>
          </>
        ) : (
          // Own keys: the click that ends a capture must not land on a link that took the Cancel link's place.
          <>
            <LinkButton key="change" disabled={disabled} onClick={capture.start}>
              {t("settings.dictationPage.shortcut.change")}
            </LinkButton>
            {canReset ? (
              <LinkButton key="reset" disabled={access.isUpdating(`binding_${binding.id}`)} onClick={() => void access.resetBinding(binding.id)}>
                {t("settings.dictationPage.shortcut.reset")}
              </LinkButton>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}

export function ShortcutRecorder({ shortcutId, variant = "row", disabled = false }: ShortcutRecorderProps) {
  const { t } = useTranslation();
  const access = useSettings();
  const hook = access.settings?.keyboard_implementation === "tovix_keys";
  const capture = useCapture(shortcutId, access, hook);
  const bindings = access.settings?.bindings;
  const binding = bindings?.[shortcutId];

  if (variant === "panel") {
    if (access.isLoading || !binding)
      return <p className="text-[12px] text-muted">{access.isLoading ? t("settings.general.shortcut.loading") : t("settings.general.shortcut.none")}</p>;
    return <PanelView binding={binding} capture={capture} disabled={disabled} access={access} />;
  }
  if (access.isLoading || !bindings || Object.keys(bindings).length === 0 || !binding) {
    const text = access.isLoading || !bindings || Object.keys(bindings).length === 0 ? (access.isLoading ? "loading" : "none") : "none";
    const description = !access.isLoading && bindings && Object.keys(bindings).length > 0 ? "notFound" : "description";
    return (
      <SettingRow title={t("settings.general.shortcut.title")} description={t(`settings.general.shortcut.${description}`)}>
        <span className="text-[12px] text-muted">{t(`settings.general.shortcut.${text}`)}</span>
      </SettingRow>
    );
  }
  return <RowView binding={binding} capture={capture} disabled={disabled} access={access} />;
}
