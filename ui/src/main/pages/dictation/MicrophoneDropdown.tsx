// The input device choice: the store's devices with the system default first; opening it reads the
// list again, choosing stores it (and a refusal brings the old choice back).
import { useTranslation } from "react-i18next";
import { Dropdown } from "../../controls/controls";
import { useSettings } from "../../stores/settingsStore";

export function MicrophoneDropdown() {
  const { t } = useTranslation();
  const { settings, isLoading, audioDevices, isUpdating, updateSetting, refreshAudioDevices } = useSettings();
  const stored = settings?.selected_microphone;
  const selected = !stored || stored === "default" ? "Default" : stored;
  const empty = audioDevices.length === 0;
  return (
    <Dropdown
      label={t("settings.dictationPage.mic.title")}
      options={audioDevices.map((d) => ({ value: d.name, label: d.name === "Default" ? t("settings.dictationPage.mic.systemDefault") : d.name }))}
      selectedValue={selected}
      placeholder={t(isLoading || empty ? "settings.sound.microphone.loading" : "settings.sound.microphone.placeholder")}
      disabled={isUpdating("selected_microphone") || isLoading || empty}
      onRefresh={() => void refreshAudioDevices()}
      onSelect={(name) => void updateSetting("selected_microphone", name)}
    />
  );
}
