// Switches for troubleshooting and the live view of the program's log records.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type LogLevel, type SoundTheme } from "../../../bindings";
import { Dropdown, ResetButton, SettingRow, SettingsPage, SettingsSection, SliderRow, ToggleRow } from "../../controls/controls";
import { useSettings } from "../../stores/settingsStore";
import { notify } from "../../toasts";
import { latestReleaseNote, type ReleaseNote } from "../../whatsNew/releaseNotes";
import { WhatsNewDialog } from "../../whatsNew/WhatsNewDialog";
import { LiveLogs } from "./LiveLogs";
import { shownDevice } from "../dictation/MicrophoneDropdown";
import { PlayIcon } from "../../icons";

const LOG_LEVELS: { value: LogLevel; label: string }[] = [
  { value: "error", label: "Error" },
  { value: "warn", label: "Warn" },
  { value: "info", label: "Info" },
  { value: "debug", label: "Debug" },
  { value: "trace", label: "Trace" },
];


function SoundThemeRow() {
  const { t } = useTranslation();
  const { settings, customSounds, isUpdating, updateSetting, playTestSound } = useSettings();
  const options = [
    { value: "marimba", label: "Marimba" },
    { value: "pop", label: "Pop" },
    ...(customSounds.start && customSounds.stop ? [{ value: "custom", label: "Custom" }] : []),
  ];
  const preview = async () => {
    await playTestSound("start");
    await playTestSound("stop");
  };
  return (
    <SettingRow title={t("settings.debug.soundTheme.label")} description={t("settings.debug.soundTheme.description")}>
      <div className="flex items-center gap-2">
        <Dropdown
          label={t("settings.debug.soundTheme.label")}
          options={options}
          selectedValue={settings?.sound_theme ?? "marimba"}
          busy={isUpdating("sound_theme")}
          onSelect={(v) => void updateSetting("sound_theme", v as SoundTheme)}
        />
        <button
          type="button"
          title="Preview sound theme (plays start then stop)"
          aria-label="Preview sound theme (plays start then stop)"
          onClick={() => void preview()}
          className="rounded-md border border-divider px-2 py-1 text-[12px]"
        >
          <PlayIcon size={12} />
        </button>
      </div>
    </SettingRow>
  );
}

function ClamshellMicrophoneSelector() {
  const { t } = useTranslation();
  const [laptop, setLaptop] = useState(false);
  const { settings, isLoading, audioDevices, isUpdating, updateSetting, resetSetting, refreshAudioDevices } = useSettings();
  useEffect(() => {
    let gone = false;
    commands.isLaptop().then(
      (r) => !gone && setLaptop(r.status === "ok" && r.data === true),
      (error) => console.error("Failed to check if device is laptop:", error),
    );
    return () => {
      gone = true;
    };
  }, []);
  if (!laptop) return null;
  const busy = isUpdating("clamshell_microphone") || isLoading;
  const empty = audioDevices.length === 0;
  return (
    <SettingRow title={t("settings.debug.clamshellMicrophone.title")} description={t("settings.debug.clamshellMicrophone.description")} disabled={busy}>
      <div className="flex items-center gap-1">
        <Dropdown
          label={t("settings.debug.clamshellMicrophone.title")}
          options={audioDevices.map((d) => ({ value: d.name, label: d.name }))}
          selectedValue={shownDevice(settings?.clamshell_microphone)}
          placeholder={isLoading || empty ? t("common.loading") : t("settings.sound.microphone.placeholder")}
          disabled={isLoading || empty}
          busy={isUpdating("clamshell_microphone")}
          onRefresh={() => void refreshAudioDevices()}
          onSelect={(v) => void updateSetting("clamshell_microphone", v)}
        />
        <ResetButton disabled={busy} onClick={() => void resetSetting("clamshell_microphone")} />
      </div>
    </SettingRow>
  );
}

// How often the page asks for the detector's state while it is open.
const SILENCE_TRIMMING_CHECK_MS = 1000;

// Why dictations are not trimmed to their speech, while they are not (the voice-activity detector
// could not be loaded). Followed while the page is open: the next dictation that trims silence
// loads the detector again, and the problem may come or go.
function SilenceTrimmingProblem() {
  const { t } = useTranslation();
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    const check = () =>
      commands.getVoiceActivityProblem().then(
        (p) => !gone && setProblem(p),
        (error) => console.error("Failed to check silence trimming:", error),
      );
    void check();
    const timer = setInterval(() => void check(), SILENCE_TRIMMING_CHECK_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);
  if (!problem) return null;
  return (
    <div role="status" data-testid="silence-trimming-off">
      <SettingRow title={t("settings.debug.silenceTrimmingOff")} description={problem} />
    </div>
  );
}

export function DebugPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdating, updateSetting } = useSettings();
  const [preview, setPreview] = useState<ReleaseNote | null>(null);

  const openPreview = () => {
    try {
      const note = latestReleaseNote();
      if (!note) notify.info({ title: t("settings.debug.whatsNewPreview.noNotes") });
      else setPreview(note);
    } catch (error) {
      console.error("Failed to preview release notes:", error);
      notify.error({ title: t("settings.debug.whatsNewPreview.error") });
    }
  };
  const setLogLevel = (level: string) => {
    if (level === settings?.log_level) return;
    updateSetting("log_level", level as LogLevel).catch((error) => console.error("Failed to update log level:", error));
  };

  return (
    <SettingsPage title={t("settings.pages.debug.title")} subtitle={t("settings.pages.debug.subtitle")}>
      <SettingsSection title={t("settings.debug.title")}>
        <SilenceTrimmingProblem />
        <SettingRow title={t("settings.debug.logLevel.title")} description={t("settings.debug.logLevel.description")}>
          <Dropdown
            label={t("settings.debug.logLevel.title")}
            options={LOG_LEVELS}
            selectedValue={settings?.log_level ?? "info"}
            disabled={isLoading || !settings}
            busy={isUpdating("log_level")}
            onSelect={setLogLevel}
          />
        </SettingRow>
        <ToggleRow
          label={t("settings.debug.logContent.label")}
          description={t("settings.debug.logContent.warning")}
          checked={settings?.log_content ?? false}
          busy={isUpdating("log_content")}
          onChange={(v) => void updateSetting("log_content", v)}
        />
        <SettingRow title={t("settings.debug.whatsNewPreview.title")} description={t("settings.debug.whatsNewPreview.description")}>
          <button type="button" onClick={openPreview} className="rounded-md border border-divider bg-panel px-3 py-1.5 text-[13px] font-medium">
            {t("settings.debug.whatsNewPreview.button")}
          </button>
        </SettingRow>
        <SoundThemeRow />
        <SliderRow
          label={t("settings.debug.wordCorrectionThreshold.title")}
          description={t("settings.debug.wordCorrectionThreshold.description")}
          min={0}
          max={1}
          step={0.01}
          value={settings?.word_correction_threshold ?? 0.18}
          format={(v) => v.toFixed(2)}
          onChange={(v) => void updateSetting("word_correction_threshold", v)}
        />
        <SliderRow
          label={t("settings.debug.pasteDelay.title")}
          description={t("settings.debug.pasteDelay.description")}
          min={10}
          max={200}
          step={10}
          value={Math.max(10, settings?.paste_delay_ms ?? 60)}
          format={(v) => `${v}ms`}
          onChange={(v) => void updateSetting("paste_delay_ms", Math.max(10, v))}
        />
        <SliderRow
          label={t("settings.debug.recordingBuffer.title")}
          description={t("settings.debug.recordingBuffer.description")}
          min={0}
          max={1500}
          step={50}
          value={settings?.extra_recording_buffer_ms ?? 0}
          format={(v) => `${v}ms`}
          onChange={(v) => void updateSetting("extra_recording_buffer_ms", v)}
        />
        <ToggleRow
          label={t("settings.debug.alwaysOnMicrophone.label")}
          description={t("settings.debug.alwaysOnMicrophone.description")}
          checked={settings?.always_on_microphone ?? false}
          busy={isUpdating("always_on_microphone")}
          onChange={(v) => void updateSetting("always_on_microphone", v)}
        />
        <ClamshellMicrophoneSelector />
        <LiveLogs />
      </SettingsSection>
      <WhatsNewDialog note={preview} open={preview !== null} onDismiss={() => setPreview(null)} />
    </SettingsPage>
  );
}
