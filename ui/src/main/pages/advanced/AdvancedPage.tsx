// Settings a user rarely changes: start-up, model unloading, the speech model, text delivery,
// transcription helpers, history storage and, on request, the experimental switches.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { brand } from "../../../brand/brand";
import {
  commands,
  type AppSettings,
  type AutoSubmitKey,
  type AvailableAccelerators,
  type ClipboardHandling,
  type ModelUnloadTimeout,
  type OrtAcceleratorSetting,
  type PasteMethod,
  type RecordingRetentionPeriod,
  type StreamLatency,
} from "../../../bindings";
import { useCloudPostProcessSupported } from "../../../chat/capabilities";
import { Button, Dropdown, SettingRow, SettingsPage, SettingsSection, SliderRow, TextField, ToggleRow } from "../../controls/controls";
import { useSettings } from "../../stores/settingsStore";
import { notify } from "../../toasts";
import { accelChoice, accelSettings, canAddCustomWord, customWordToAdd, gpuOptionLabel, ortOptions, parseHistoryLimit } from "./advancedRules";
import { osContext } from "../../../i18n";
import { isolate } from "../../../outsideText";

// The shell's own global-shortcut back end grabs keys through the X server.
const SHELL_SHORTCUT_NAME = "X11 Global Shortcut";
const UNLOAD_OPTIONS: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"];

function Select({ label, value, options, onSelect, disabled, busy, placeholder }: { label: string; value: string | null; options: { value: string; label: string }[]; onSelect: (v: string) => void; disabled?: boolean; busy?: boolean; placeholder?: string }) {
  return <Dropdown label={label} options={options} selectedValue={value} onSelect={onSelect} disabled={disabled} busy={busy} placeholder={placeholder} />;
}

function ModelUnloadRow() {
  const { t } = useTranslation();
  const { settings, refreshSettings } = useSettings();
  const options = [...UNLOAD_OPTIONS, ...(settings?.debug_mode ? (["sec15"] as const) : [])].map((v) => ({ value: v, label: t(`settings.advanced.modelUnload.options.${v}`) }));
  // The stored value is read back, so a refused write shows what is kept; why is told.
  const choose = async (timeout: string) => {
    let failure: string | null = null;
    try {
      const r = await commands.setModelUnloadTimeout(timeout as ModelUnloadTimeout);
      if (r.status === "error") failure = r.error;
    } catch (error) {
      failure = String(error);
    }
    if (failure !== null) notify.error({ title: t("errors.settingNotSaved"), description: isolate(failure) });
    await refreshSettings();
  };
  return (
    <SettingRow title={t("settings.advanced.modelUnload.title")} description={t("settings.advanced.modelUnload.description")}>
      <Select label={t("settings.advanced.modelUnload.title")} value={settings?.model_unload_timeout ?? "never"} options={options} onSelect={(v) => void choose(v)} />
    </SettingRow>
  );
}

function OutputSection() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const pasteOptions: { value: PasteMethod; label: string }[] = [
    { value: "ctrl_v", label: t("settings.advanced.pasteMethod.options.clipboard", { modifier: "Ctrl" }) },
    { value: "direct", label: t("settings.advanced.pasteMethod.options.direct") },
    { value: "none", label: t("settings.advanced.pasteMethod.options.none") },
    { value: "ctrl_shift_v", label: t("settings.advanced.pasteMethod.options.clipboardCtrlShiftV") },
    { value: "shift_insert", label: t("settings.advanced.pasteMethod.options.clipboardShiftInsert") },
  ];
  const autoSubmitOn = settings?.auto_submit ?? false;
  const autoSubmitValue = autoSubmitOn ? (settings?.auto_submit_key ?? "enter") : "off";
  const chooseAutoSubmit = async (v: string) => {
    if (v === "off") return updateSetting("auto_submit", false);
    await updateSetting("auto_submit_key", v as AutoSubmitKey);
    if (!autoSubmitOn) await updateSetting("auto_submit", true);
  };
  const row = (key: "paste_method" | "clipboard_handling" | "stream_latency", title: string, options: { value: string; label: string }[], fallback: string) => (
    <SettingRow title={t(`${title}.title`)} description={t(`${title}.description`)}>
      <Select
        label={t(`${title}.title`)}
        value={(settings?.[key] as string | undefined) ?? fallback}
        options={options}
        busy={isUpdating(key)}
        onSelect={(v) => void updateSetting(key, v as PasteMethod & ClipboardHandling & StreamLatency)}
      />
    </SettingRow>
  );
  return (
    <SettingsSection title={t("settings.advanced.groups.output")}>
      {row("paste_method", "settings.advanced.pasteMethod", pasteOptions, "ctrl_v")}
      {row(
        "clipboard_handling",
        "settings.advanced.clipboardHandling",
        [
          { value: "dont_modify", label: t("settings.advanced.clipboardHandling.options.dontModify") },
          { value: "copy_to_clipboard", label: t("settings.advanced.clipboardHandling.options.copyToClipboard") },
        ],
        "dont_modify",
      )}
      <SettingRow title={t("settings.advanced.autoSubmit.title")} description={t("settings.advanced.autoSubmit.description", osContext())}>
        <Select
          label={t("settings.advanced.autoSubmit.title")}
          value={autoSubmitValue}
          busy={isUpdating("auto_submit") || isUpdating("auto_submit_key")}
          options={[
            { value: "off", label: t("settings.advanced.autoSubmit.options.off") },
            { value: "enter", label: t("settings.advanced.autoSubmit.options.enter") },
            { value: "ctrl_enter", label: t("settings.advanced.autoSubmit.options.ctrlEnter") },
            { value: "cmd_enter", label: t("settings.advanced.autoSubmit.options.superEnter") },
          ]}
          onSelect={(v) => void chooseAutoSubmit(v)}
        />
      </SettingRow>
      {row(
        "stream_latency",
        "settings.advanced.streamLatency",
        (["fast", "balanced", "accurate"] as const).map((v) => ({ value: v, label: t(`settings.advanced.streamLatency.options.${v}`) })),
        "balanced",
      )}
    </SettingsSection>
  );
}

function CustomWordsEditor() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const [text, setText] = useState("");
  const words = settings?.custom_words ?? [];
  const busy = isUpdating("custom_words");
  const add = () => {
    const word = customWordToAdd(text);
    if (word === null) return;
    if (words.includes(word)) {
      notify.error({ title: t("settings.advanced.customWords.duplicate", { word }) });
      return;
    }
    void updateSetting("custom_words", [...words, word]);
    setText("");
  };
  return (
    <>
      <SettingRow title={t("settings.advanced.customWords.title")} description={t("settings.advanced.customWords.description")}>
        <div className="flex items-center gap-2">
          <TextField
            variant="compact"
            className="w-40"
            value={text}
            disabled={busy}
            aria-label={t("settings.advanced.customWords.title")}
            placeholder={t("settings.advanced.customWords.placeholder")}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
          <Button size="sm" disabled={busy || !canAddCustomWord(text)} onClick={add}>
            {t("settings.advanced.customWords.add")}
          </Button>
        </div>
      </SettingRow>
      {words.length > 0 ? (
        <div className="flex flex-wrap gap-1.5 pb-2" data-testid="custom-words">
          {words.map((word) => (
            <button
              key={word}
              type="button"
              disabled={busy}
              aria-label={t("settings.advanced.customWords.remove", { word })}
              onClick={() => void updateSetting("custom_words", words.filter((w) => w !== word))}
              className="inline-flex items-center gap-1 rounded-full bg-inset px-2 py-0.5 text-[12px] disabled:opacity-50"
            >
              <span>{word}</span>
              <span aria-hidden>×</span>
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}

function HistoryLimitRow() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const stored = settings?.history_limit ?? 5;
  const [text, setText] = useState(String(stored));
  useEffect(() => setText(String(stored)), [stored]);
  // Stored when the field is left or Enter is pressed, so typing 100 over 50 never stores 1 or 10.
  const commit = () => {
    const value = parseHistoryLimit(text);
    if (value === null) setText(String(stored));
    else if (value !== stored) void updateSetting("history_limit", value);
  };
  return (
    <SettingRow title={t("settings.debug.historyLimit.title")} description={t("settings.debug.historyLimit.description")}>
      <div className="flex items-center gap-2 text-[13px]">
        <TextField
          type="number"
          variant="compact"
          className="w-20"
          min={0}
          max={1000}
          aria-label={t("settings.debug.historyLimit.title")}
          value={text}
          // Read-only while the number is stored: a disabled field would drop the focus.
          readOnly={isUpdating("history_limit")}
          aria-busy={isUpdating("history_limit") || undefined}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
          }}
        />
        <span>{t("settings.debug.historyLimit.entries")}</span>
      </div>
    </SettingRow>
  );
}

function UsageCountsControl() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const [clearing, setClearing] = useState(false);
  const [cleared, setCleared] = useState(false);
  const enabled = settings?.usage_counts_enabled ?? true;
  const clear = async () => {
    setClearing(true);
    try {
      const r = await commands.resetUsageStats();
      if (r.status === "error") throw r.error;
      setCleared(true);
    } catch (error) {
      console.warn("Clear usage counts failed", error);
    } finally {
      setClearing(false);
    }
  };
  return (
    <>
      <ToggleRow
        label={t("settings.debug.usageCounts.label", osContext())}
        description={t("settings.debug.usageCounts.description", osContext())}
        checked={enabled}
        busy={isUpdating("usage_counts_enabled")}
        onChange={(v) => {
          setCleared(false);
          void updateSetting("usage_counts_enabled", v);
        }}
      />
      {!enabled ? (
        <SettingRow title={t("settings.debug.usageCounts.clearTitle")} description={t("settings.debug.usageCounts.clearDescription", osContext())}>
          {cleared ? (
            <span className="text-[12px] text-muted">{t("settings.debug.usageCounts.cleared")}</span>
          ) : (
            <Button size="sm" variant="secondary" disabled={clearing} onClick={() => void clear()}>
              {t("settings.debug.usageCounts.clear")}
            </Button>
          )}
        </SettingRow>
      ) : null}
    </>
  );
}

function HistorySection() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const count = settings?.history_limit ?? 5;
  return (
    <SettingsSection title={t("settings.advanced.groups.history")}>
      <HistoryLimitRow />
      <SettingRow title={t("settings.debug.recordingRetention.title")} description={t("settings.debug.recordingRetention.description")}>
        <Select
          label={t("settings.debug.recordingRetention.title")}
          value={settings?.recording_retention_period ?? null}
          placeholder={t("settings.debug.recordingRetention.placeholder")}
          busy={isUpdating("recording_retention_period")}
          options={[
            { value: "never", label: t("settings.debug.recordingRetention.never") },
            { value: "preserve_limit", label: t("settings.debug.recordingRetention.preserveLimit", { count }) },
            { value: "days3", label: t("settings.debug.recordingRetention.days3") },
            { value: "weeks2", label: t("settings.debug.recordingRetention.weeks2") },
            { value: "months3", label: t("settings.debug.recordingRetention.months3") },
          ]}
          onSelect={(v) => void updateSetting("recording_retention_period", v as RecordingRetentionPeriod)}
        />
      </SettingRow>
      <UsageCountsControl />
    </SettingsSection>
  );
}

function KeyboardImplementationSelector() {
  const { t } = useTranslation();
  const { settings, refreshSettings } = useSettings();
  const current = settings?.keyboard_implementation ?? "shell";
  const choose = async (implementation: string) => {
    if (implementation === current) return;
    try {
      const r = await commands.changeKeyboardImplementationSetting(implementation);
      if (r.status === "error") throw r.error;
      if (r.data.reset_bindings.length > 0) notify.warning({ title: t("settings.debug.keyboardImplementation.bindingsReset") });
      await refreshSettings();
    } catch (error) {
      console.error("Failed to update keyboard implementation:", error);
      notify.error({ title: isolate(String(error instanceof Error ? error.message : error)) });
    }
  };
  return (
    <SettingRow title={t("settings.debug.keyboardImplementation.title")} description={t("settings.debug.keyboardImplementation.description")}>
      <Select
        label={t("settings.debug.keyboardImplementation.title")}
        value={current}
        options={[
          { value: "shell", label: SHELL_SHORTCUT_NAME },
          { value: "tovix_keys", label: `${brand.name} Keys` },
        ]}
        onSelect={(v) => void choose(v)}
      />
    </SettingRow>
  );
}

function AccelerationRows() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators | null>(null);
  useEffect(() => {
    let gone = false;
    commands.getAvailableAccelerators().then(
      (a) => !gone && setAvailable(a),
      (error) => console.error("Failed to read available accelerators:", error),
    );
    return () => {
      gone = true;
    };
  }, []);
  const choose = async (choice: string) => {
    const { accelerator, device } = accelSettings(choice);
    await updateSetting("transcribe_accelerator", accelerator as AppSettings["transcribe_accelerator"]);
    await updateSetting("transcribe_gpu_device", device);
  };
  const ort = ortOptions(available);
  return (
    <>
      <SettingRow title={t("settings.advanced.acceleration.transcribe.title")} description={t("settings.advanced.acceleration.transcribe.description", osContext())}>
        <Select
          label={t("settings.advanced.acceleration.transcribe.title")}
          value={accelChoice(settings)}
          busy={isUpdating("transcribe_accelerator") || isUpdating("transcribe_gpu_device")}
          options={[
            { value: "auto", label: t("settings.advanced.acceleration.gpuDevice.auto") },
            ...(available?.gpu_devices ?? []).map((g) => ({ value: `gpu:${g.id}`, label: gpuOptionLabel(g) })),
            { value: "cpu", label: "CPU" },
          ]}
          onSelect={(v) => void choose(v)}
        />
      </SettingRow>
      {ort.length > 2 ? (
        <SettingRow title={t("settings.advanced.acceleration.ort.title")} description={t("settings.advanced.acceleration.ort.description", osContext())}>
          <Select
            label={t("settings.advanced.acceleration.ort.title")}
            value={settings?.ort_accelerator ?? "auto"}
            busy={isUpdating("ort_accelerator")}
            options={ort}
            onSelect={(v) => void updateSetting("ort_accelerator", v as OrtAcceleratorSetting)}
          />
        </SettingRow>
      ) : null}
    </>
  );
}

function ExperimentalSection() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const cloud = useCloudPostProcessSupported();
  const liveTypingOff = (settings?.live_typing ?? "smooth") === "off";
  return (
    <SettingsSection title={t("settings.advanced.groups.experimental")}>
      {cloud === true ? (
        <ToggleRow
          label={t("settings.debug.postProcessingToggle.label")}
          description={t("settings.debug.postProcessingToggle.description")}
          checked={settings?.post_process_enabled ?? false}
          busy={isUpdating("post_process_enabled")}
          onChange={(v) => void updateSetting("post_process_enabled", v)}
        />
      ) : null}
      <KeyboardImplementationSelector />
      <AccelerationRows />
      <ToggleRow
        label={t("settings.advanced.lazyStreamClose.label")}
        description={t("settings.advanced.lazyStreamClose.description")}
        checked={settings?.lazy_stream_close ?? false}
        busy={isUpdating("lazy_stream_close")}
        onChange={(v) => void updateSetting("lazy_stream_close", v)}
      />
      <SliderRow
        label={t("settings.advanced.fieldStreamThrottle.title")}
        description={t("settings.advanced.fieldStreamThrottle.description")}
        min={0}
        max={400}
        step={10}
        value={settings?.field_stream_throttle_ms ?? 100}
        format={(v) => `${Math.round(v)} ms`}
        disabled={liveTypingOff}
        onChange={(v) => void updateSetting("field_stream_throttle_ms", Math.round(v))}
      />
      <SliderRow
        label={t("settings.advanced.fieldStreamCharDelay.title")}
        description={t("settings.advanced.fieldStreamCharDelay.description")}
        min={0}
        max={40}
        step={1}
        value={settings?.field_stream_char_delay_ms ?? 8}
        format={(v) => `${Math.round(v)} ms`}
        disabled={liveTypingOff}
        onChange={(v) => void updateSetting("field_stream_char_delay_ms", Math.round(v))}
      />
    </SettingsSection>
  );
}

// `modelSection` is the speech-model section of the model store, placed after the app group.
export function AdvancedPage({ modelSection }: { active?: boolean; modelSection?: ReactNode }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const toggle = (key: "start_hidden" | "autostart_enabled" | "show_tray_icon" | "experimental_enabled" | "vad_enabled" | "append_trailing_space", label: string, fallback: boolean, description = `${label}.description`, title = `${label}.label`) => (
    <ToggleRow label={t(title)} description={t(description)} checked={settings?.[key] ?? fallback} busy={isUpdating(key)} onChange={(v) => void updateSetting(key, v)} />
  );
  return (
    <SettingsPage title={t("settings.pages.advanced.title")} subtitle={t("settings.pages.advanced.subtitle")}>
      <SettingsSection title={t("settings.advanced.groups.app")}>
        {toggle("start_hidden", "settings.advanced.startHidden", false)}
        {toggle("autostart_enabled", "settings.advanced.autostart", false)}
        {toggle("show_tray_icon", "settings.advanced.showTrayIcon", true)}
        <ModelUnloadRow />
        {toggle("experimental_enabled", "settings.advanced.experimentalToggle", false)}
      </SettingsSection>
      {modelSection}
      <OutputSection />
      <SettingsSection title={t("settings.advanced.groups.transcription")}>
        {toggle("vad_enabled", "settings.advanced.voiceActivityDetection", true, "settings.advanced.voiceActivityDetection.description", "settings.advanced.voiceActivityDetection.title")}
        <CustomWordsEditor />
        {toggle("append_trailing_space", "settings.debug.appendTrailingSpace", false)}
      </SettingsSection>
      <HistorySection />
      {settings?.experimental_enabled ? <ExperimentalSection /> : null}
    </SettingsPage>
  );
}
