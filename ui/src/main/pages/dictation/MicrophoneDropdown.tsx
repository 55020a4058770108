// The input device choice: the store's devices with the system default first; opening it reads the
// list again, choosing stores it (and a refusal brings the old choice back). While the choice is
// being stored the dropdown keeps the keyboard focus.
import { useTranslation } from "react-i18next";
import { Dropdown } from "../../controls/controls";
import { useSettings } from "../../stores/settingsStore";

// The stored name of the system's default input, as the device list names it.
export const shownDevice = (name: string | null | undefined) => (!name || name === "default" ? "Default" : name);

export function MicrophoneDropdown() {
  const { t } = useTranslation();
  const { settings, isLoading, audioDevices, isUpdating, updateSetting, refreshAudioDevices } = useSettings();
  const empty = audioDevices.length === 0;
  return (
    <Dropdown
      label={t("settings.dictationPage.mic.device")}
      options={audioDevices.map((d) => ({ value: d.name, label: d.name === "Default" ? t("settings.dictationPage.mic.systemDefault") : d.name }))}
      selectedValue={shownDevice(settings?.selected_microphone)}
      placeholder={t(isLoading || empty ? "settings.sound.microphone.loading" : "settings.sound.microphone.placeholder")}
      disabled={isLoading || empty}
      busy={isUpdating("selected_microphone")}
      onRefresh={() => void refreshAudioDevices()}
      onSelect={(name) => void updateSetting("selected_microphone", name)}
    />
  );
}
