// The dictation controls used most: shortcut and recording mode, microphone with a live input
// test, punctuation, what happens while dictating, and less-used options.
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type DictationPunctuation, type LiveTypingMode, type MicrophoneSubstitute, type ModelInfo, type OverlayPosition, type OverlayStyle } from "../../../bindings";
import { listen } from "../../../shell";
import { CheckIcon, MicIcon } from "../../icons";
import { useListKeys } from "../../controls/listNavigation";
import { Dropdown, LinkButton, ResetButton, SegmentedControl, SettingRow, SettingsPage, SettingsSection, SliderRow, ToggleRow } from "../../controls/controls";
import { languageLabel } from "../../models/speechLanguages";
import { ShortcutRecorder } from "../../shortcuts/ShortcutRecorder";
import { useSettings } from "../../stores/settingsStore";
import { effectiveLanguage, IDLE_TEST, litBars, METER_BARS, meterText, offeredLanguages, offersLanguageChoice, withLevel, type MicTest, type Tone } from "./dictationRules";
import { OUTSIDE_TEXT_PROPS } from "../../../outsideText";
import { MicrophoneDropdown, shownDevice } from "./MicrophoneDropdown";

const TONES: Record<Tone, string> = { accent: "text-accent-text", muted: "text-muted", warning: "text-status-warn", error: "text-status-error" };

function RecordingModeGroup() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const labelId = useId();
  const options = (["toggle", "hold"] as const).map((value) => ({ value, label: t(`settings.dictationPage.shortcut.mode.${value}`) }));
  return (
    <div className="flex flex-col gap-2 border-t border-hairline pt-3">
      <span id={labelId} className="flex items-center gap-1.5 text-[12px] font-medium">
        <MicIcon size={14} />
        {t("settings.dictationPage.shortcut.mode.label")}
      </span>
      <SegmentedControl
        options={options}
        value={settings?.push_to_talk ? "hold" : "toggle"}
        labelledBy={labelId}
        busy={isUpdating("push_to_talk")}
        onChange={(m) => void updateSetting("push_to_talk", m === "hold")}
      />
    </div>
  );
}

function DictationShortcutPanel() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const mode = settings?.push_to_talk ? "hold" : "toggle";
  return (
    <div className="flex flex-col gap-3 rounded-xl bg-hero p-4" data-testid="shortcut-card">
      <h2 className="text-[15px] font-semibold">{t("settings.dictationPage.shortcut.title")}</h2>
      <p className="text-[13px]">
        {t(`settings.dictationPage.shortcut.${mode}.line1`)}
        <br />
        {t(`settings.dictationPage.shortcut.${mode}.line2`)}
      </p>
      <ShortcutRecorder shortcutId="transcribe" variant="panel" />
      <RecordingModeGroup />
    </div>
  );
}

function useMicrophoneTest(microphone: string | null | undefined) {
  const [test, setTest] = useState<MicTest>(IDLE_TEST);
  const listening = test.phase === "listening";
  useEffect(() => {
    const stops: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      void p.then((stop) => {
        if (gone) stop();
        else stops.push(stop);
      });
    keep(listen<number>("mic-test-level", (e) => setTest((s) => withLevel(s, e.payload))));
    keep(listen("mic-test-ended", () => setTest((s) => ({ ...s, level: 0, phase: s.phase === "listening" ? "done" : s.phase }))));
    return () => {
      gone = true;
      stops.forEach((s) => s());
    };
  }, []);
  const stop = () => {
    commands.stopMicrophoneTest().catch(() => {});
    setTest((s) => ({ ...s, level: 0, phase: s.phase === "listening" ? "done" : s.phase }));
  };
  const start = async () => {
    setTest({ phase: "listening", level: 0, heard: false, errorKind: null });
    let failure: string | null = null;
    try {
      const r = await commands.startMicrophoneTest();
      if (r.status === "error") failure = r.error;
    } catch (error) {
      failure = String(error);
    }
    if (failure !== null) setTest((s) => ({ ...s, phase: "error", errorKind: failure === "recording" ? "busy" : "failed" }));
  };
  // A new microphone ends a running test; so does leaving the page.
  const lastMic = useRef(microphone);
  useEffect(() => {
    if (lastMic.current !== microphone && listening) stop();
    lastMic.current = microphone;
  }, [microphone, listening]);
  const listeningRef = useRef(listening);
  listeningRef.current = listening;
  useEffect(
    () => () => {
      if (listeningRef.current) commands.stopMicrophoneTest().catch(() => {});
    },
    [],
  );
  return { test, start: () => void start(), stop };
}

// The microphone dictation records from in place of the chosen one while that one is not there;
// asked again whenever the choice or the device list changes.
function useMicrophoneSubstitute(chosen: string | null | undefined, devices: unknown): MicrophoneSubstitute | null {
  const [substitute, setSubstitute] = useState<MicrophoneSubstitute | null>(null);
  useEffect(() => {
    let gone = false;
    commands.getMicrophoneSubstitute().then(
      (r) => !gone && setSubstitute(r.status === "ok" ? r.data : null),
      (error) => console.error("Failed to check the chosen microphone:", error),
    );
    return () => {
      gone = true;
    };
  }, [chosen, devices]);
  return substitute;
}

function MicrophoneSection() {
  const { t } = useTranslation();
  const { settings, audioDevices } = useSettings();
  const { test, start, stop } = useMicrophoneTest(settings?.selected_microphone);
  const substitute = useMicrophoneSubstitute(settings?.selected_microphone, audioDevices);
  const listening = test.phase === "listening";
  const level = Math.round(test.level * 100);
  const lit = litBars(test.level);
  const state = meterText(test);
  return (
    <div className="flex flex-col gap-2">
      <h2 className="text-[15px] font-semibold">{t("settings.dictationPage.mic.title")}</h2>
      <span className="text-[12px] text-muted">{t("settings.dictationPage.mic.device")}</span>
      <MicrophoneDropdown />
      {substitute ? (
        <p role="status" data-testid="mic-substitute" className={`text-[12px] ${TONES.warning}`}>
          {t("settings.dictationPage.mic.missing", { chosen: substitute.chosen, used: substitute.used ?? t("settings.dictationPage.mic.systemDefault") })}
        </p>
      ) : null}
      <div className="flex items-center gap-3">
        <div role="meter" aria-label={t("settings.dictationPage.mic.meterLabel")} aria-valuenow={level} aria-valuemin={0} aria-valuemax={100} className={`flex h-4 items-end gap-[2px] ${listening ? "" : "opacity-40"}`}>
          {Array.from({ length: METER_BARS }, (_, i) => (
            <span key={i} data-lit={i < lit} className={`h-full w-[4px] rounded-sm ${i < lit ? "bg-accent" : "bg-divider"}`} />
          ))}
        </div>
        <span className={`text-[12px] ${TONES[state.tone]}`} data-testid="mic-state">
          {t(state.key)}
        </span>
      </div>
      <div>
        <LinkButton onClick={listening ? stop : start}>{listening ? t("settings.dictationPage.mic.stop") : t("settings.dictationPage.mic.test")}</LinkButton>
      </div>
      {listening ? <p className="text-[12px] text-muted">{t("settings.dictationPage.mic.testHint")}</p> : null}
    </div>
  );
}

function PunctuationSection() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const mode = settings?.punctuation_mode ?? "auto";
  return (
    <div className="flex flex-col gap-2">
      <h2 className="text-[15px] font-semibold">{t("settings.dictationPage.punctuation.title")}</h2>
      <SegmentedControl
        label={t("settings.dictationPage.punctuation.title")}
        options={[
          { value: "auto", label: t("settings.punctuation.options.auto") },
          { value: "spoken", label: t("settings.punctuation.options.spoken") },
        ]}
        value={mode}
        busy={isUpdating("punctuation_mode")}
        onChange={(v) => void updateSetting("punctuation_mode", v as DictationPunctuation)}
      />
      <p className="text-[12px] text-muted">{t(mode === "spoken" ? "settings.dictationPage.punctuation.spokenHelp" : "settings.dictationPage.punctuation.autoHelp")}</p>
      {mode === "spoken" ? (
        <div className="rounded-md border border-divider p-3 text-[12px]">
          <p className="font-medium">{t("settings.punctuation.help.title")}</p>
          <p className="mt-1">{t("settings.punctuation.help.commands")}</p>
          <p className="mt-1 text-muted">{t("settings.punctuation.help.words")}</p>
        </div>
      ) : (
        <ToggleRow
          label={t("settings.punctuation.layoutCommands.label")}
          description={t("settings.dictationPage.punctuation.layoutHelp")}
          checked={settings?.voice_layout_commands ?? true}
          busy={isUpdating("voice_layout_commands")}
          onChange={(v) => void updateSetting("voice_layout_commands", v)}
        />
      )}
    </div>
  );
}

function WhileDictatingSection({ onPreviewBar }: { onPreviewBar?: () => void }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const style = settings?.overlay_style ?? "live";
  const position = settings?.overlay_position === "top" ? "top" : "bottom";
  return (
    <SettingsSection title={t("settings.dictationPage.whileDictating.title")}>
      <SettingRow title={t("settings.dictationPage.whileDictating.liveTyping.title")} description={t("settings.dictationPage.whileDictating.liveTyping.description")}>
        <Dropdown
          label={t("settings.dictationPage.whileDictating.liveTyping.title")}
          options={(["smooth", "compatible", "off"] as const).map((v) => ({ value: v, label: t(`settings.advanced.liveTyping.options.${v}`) }))}
          selectedValue={settings?.live_typing ?? "smooth"}
          busy={isUpdating("live_typing")}
          onSelect={(v) => void updateSetting("live_typing", v as LiveTypingMode)}
        />
      </SettingRow>
      <ToggleRow
        label={t("settings.dictationPage.whileDictating.sounds.title")}
        description={t("settings.dictationPage.whileDictating.sounds.description")}
        checked={settings?.audio_feedback ?? false}
        busy={isUpdating("audio_feedback")}
        onChange={(v) => void updateSetting("audio_feedback", v)}
      />
      <SettingRow title={t("settings.dictationPage.whileDictating.floating.title")} description={t("settings.dictationPage.whileDictating.floating.description")}>
        <LinkButton onClick={onPreviewBar}>{t("settings.dictationPage.whileDictating.floating.preview")}</LinkButton>
      </SettingRow>
      <SettingRow title={t("settings.advanced.overlay.style.title")} description={t("settings.advanced.overlay.style.description")}>
        <Dropdown
          label={t("settings.advanced.overlay.style.title")}
          options={(["none", "minimal", "live"] as const).map((v) => ({ value: v, label: t(`settings.advanced.overlay.style.options.${v}`) }))}
          selectedValue={style}
          busy={isUpdating("overlay_style")}
          onSelect={(v) => void updateSetting("overlay_style", v as OverlayStyle)}
        />
      </SettingRow>
      {style !== "none" ? (
        <SettingRow title={t("settings.advanced.overlay.position.title")} description={t("settings.advanced.overlay.position.description")}>
          <Dropdown
            label={t("settings.advanced.overlay.position.title")}
            options={(["bottom", "top"] as const).map((v) => ({ value: v, label: t(`settings.advanced.overlay.position.options.${v}`) }))}
            selectedValue={position}
            busy={isUpdating("overlay_position")}
            onSelect={(v) => void updateSetting("overlay_position", v as OverlayPosition)}
          />
        </SettingRow>
      ) : null}
    </SettingsSection>
  );
}

function LanguageSelector({ model }: { model: ModelInfo }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting, resetSetting } = useSettings();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const listId = useId();
  const optionId = (i: number) => `${listId}-option-${i}`;
  const busy = isUpdating("selected_language");
  const current = effectiveLanguage(settings?.selected_language, model);
  const all = offeredLanguages(model);
  const shown = all.filter((l) => l.label.toLowerCase().includes(search.trim().toLowerCase()));
  const close = (refocus: boolean) => {
    setOpen(false);
    setSearch("");
    if (refocus) button.current?.focus();
  };
  const choose = (code: string) => {
    void updateSetting("selected_language", code);
    close(true);
  };
  const keys = useListKeys({ items: shown, choose: (i) => choose(shown[i].code), close: () => close(true), searchField: true });
  const show = () => {
    if (busy) return;
    keys.setActive(0);
    setOpen(true);
  };
  useEffect(() => {
    if (!open) return;
    field.current?.focus();
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) close(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  // Enter chooses the first listed entry until the arrows pick another.
  const active = keys.active < shown.length ? keys.active : -1;
  useEffect(() => {
    if (open && active >= 0) document.getElementById(optionId(active))?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);
  return (
    <SettingRow title={t("settings.general.language.title")} description={t("settings.general.language.description")} disabled={busy}>
      <div ref={root} className="relative flex items-center gap-1">
        <button
          ref={button}
          type="button"
          // Busy, not disabled, while the choice is stored: the button keeps the focus.
          aria-busy={busy || undefined}
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={() => (open ? close(false) : show())}
          onKeyDown={(e) => {
            if (open || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
            e.preventDefault();
            show();
          }}
          className="min-w-[10rem] rounded-md border border-divider bg-panel px-3 py-1.5 text-start text-[13px] focus-visible:outline-2 focus-visible:outline-accent aria-busy:cursor-progress"
        >
          {languageLabel(current) ?? t("settings.general.language.auto")}
        </button>
        <ResetButton disabled={busy} onClick={() => void resetSetting("selected_language")} />
        {open ? (
          <div className="absolute top-full end-0 z-20 mt-1 w-64 rounded-md border border-divider bg-panel p-2 shadow-lg">
            <input
              {...OUTSIDE_TEXT_PROPS}
              ref={field}
              role="combobox"
              aria-expanded
              aria-controls={listId}
              aria-autocomplete="list"
              aria-label={t("settings.general.language.title")}
              aria-activedescendant={active >= 0 ? optionId(active) : undefined}
              className="w-full rounded-md border border-divider bg-panel px-2 py-1 text-[13px]"
              value={search}
              placeholder={t("settings.general.language.searchPlaceholder")}
              onChange={(e) => {
                setSearch(e.target.value);
                keys.setActive(0);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  if (active >= 0) choose(shown[active].code);
                } else if (keys.onKey(e)) e.preventDefault();
              }}
            />
            <ul id={listId} role="listbox" aria-label={t("settings.general.language.title")} className="mt-1 max-h-[12rem] overflow-y-auto">
              {shown.length === 0 ? (
                <li className="p-2 text-[12px] text-muted">{t("settings.general.language.noResults")}</li>
              ) : (
                shown.map((l, i) => (
                  <li
                    key={l.code}
                    id={optionId(i)}
                    role="option"
                    aria-selected={l.code === current}
                    data-active={i === active || undefined}
                    onMouseMove={() => i !== active && keys.setActive(i)}
                    onClick={() => choose(l.code)}
                    className={`w-full cursor-pointer rounded px-2 py-1 text-start text-[13px] ${l.code === current ? "bg-accent-tint font-medium" : ""} ${i === active ? "outline-2 -outline-offset-2 outline-accent" : ""}`}
                  >
                    {l.label}
                  </li>
                ))
              )}
            </ul>
          </div>
        ) : null}
        {busy ? <span className="absolute inset-0 flex items-center justify-center" aria-hidden><span className="size-3 animate-spin rounded-full border-2 border-accent border-t-transparent" /></span> : null}
      </div>
    </SettingRow>
  );
}

function ModelLanguageRows({ model }: { model: ModelInfo | null | undefined }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  if (!model) return null;
  const language = offersLanguageChoice(model);
  if (!language && !model.supports_translation) return null;
  return (
    <>
      {language ? <LanguageSelector model={model} /> : null}
      {model.supports_translation ? (
        <ToggleRow
          label={t("settings.advanced.translateToEnglish.label")}
          description={t("settings.advanced.translateToEnglish.description")}
          checked={settings?.translate_to_english ?? false}
          busy={isUpdating("translate_to_english")}
          onChange={(v) => void updateSetting("translate_to_english", v)}
        />
      ) : null}
    </>
  );
}

function MoreOptionsSection({ model }: { model: ModelInfo | null | undefined }) {
  const { t } = useTranslation();
  const { settings, isLoading, outputDevices, isUpdating, updateSetting, resetSetting, refreshOutputDevices } = useSettings();
  const feedback = settings?.audio_feedback ?? false;
  const empty = outputDevices.length === 0;
  const volume = settings?.audio_feedback_volume ?? 0.5;
  return (
    <SettingsSection title={t("settings.dictationPage.more.title")} description={t("settings.dictationPage.more.description")}>
      {!settings?.push_to_talk ? <ShortcutRecorder shortcutId="cancel" /> : null}
      <ToggleRow
        label={t("settings.debug.muteWhileRecording.label")}
        description={t("settings.debug.muteWhileRecording.description")}
        checked={settings?.mute_while_recording ?? false}
        busy={isUpdating("mute_while_recording")}
        onChange={(v) => void updateSetting("mute_while_recording", v)}
      />
      <SettingRow title={t("settings.sound.outputDevice.title")} description={t("settings.sound.outputDevice.description")} disabled={!feedback}>
        <div className={`flex items-center gap-1 ${feedback ? "" : "pointer-events-none opacity-50"}`} data-testid="output-device">
          <Dropdown
            label={t("settings.sound.outputDevice.title")}
            options={outputDevices.map((d) => ({ value: d.name, label: d.name }))}
            selectedValue={shownDevice(settings?.selected_output_device)}
            placeholder={isLoading || empty ? t("settings.sound.outputDevice.loading") : t("settings.sound.outputDevice.placeholder")}
            disabled={!feedback || isLoading || empty}
            busy={isUpdating("selected_output_device")}
            onRefresh={() => void refreshOutputDevices()}
            onSelect={(v) => void updateSetting("selected_output_device", v)}
          />
          <ResetButton disabled={!feedback} onClick={() => void resetSetting("selected_output_device")} />
        </div>
      </SettingRow>
      <SliderRow
        label={t("settings.sound.volume.title")}
        description={t("settings.sound.volume.description")}
        min={0}
        max={1}
        step={0.01}
        value={volume}
        disabled={!feedback}
        format={(v) => `${Math.round(v * 100)}%`}
        onChange={(v) => void updateSetting("audio_feedback_volume", v)}
      />
      <ModelLanguageRows model={model} />
    </SettingsSection>
  );
}

// `currentModel` is the model store's current model; `onPreviewBar` switches the window to the compact bar.
export function DictationPage({ currentModel, onPreviewBar }: { active?: boolean; currentModel?: ModelInfo | null; onPreviewBar?: () => void }) {
  const { t } = useTranslation();
  return (
    <SettingsPage
      title={t("settings.dictationPage.title")}
      subtitle={t("settings.dictationPage.subtitle")}
      action={
        <span className="hidden items-center gap-1 text-[12px] text-muted min-[1000px]:flex">
          <CheckIcon size={12} />
          {t("settings.dictationPage.saved")}
        </span>
      }
    >
      <div className="grid grid-cols-1 gap-6 min-[640px]:grid-cols-2">
        <DictationShortcutPanel />
        <div className="flex flex-col gap-4">
          <MicrophoneSection />
          <div className="border-t border-hairline" />
          <PunctuationSection />
        </div>
      </div>
      <WhileDictatingSection onPreviewBar={onPreviewBar} />
      <MoreOptionsSection model={currentModel} />
    </SettingsPage>
  );
}
