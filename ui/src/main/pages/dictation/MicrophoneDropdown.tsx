// The input device choice: the store's devices with the system default first; opening it reads the
// list again, choosing stores it (and a refusal brings the old choice back). While the choice is
// being stored the dropdown keeps the keyboard focus. A choice is stored as its entry's `choice`
// (the device's description and the sound server's name of it); the dropdown shows the entry of
// the stored choice, or, for a choice stored in an older form or a device that is not there, the
// entry the list says the choice stands for now (the device, or the system default in its place).
import { useTranslation } from "react-i18next";
import { Dropdown } from "../../controls/controls";
import { chosenEntry, useSettings } from "../../stores/settingsStore";

// The stored name of the system's default input, as the device list names it.
export const shownDevice = (name: string | null | undefined) => (!name || name === "default" ? "Default" : name);

export function MicrophoneDropdown() {
  const { t } = useTranslation();
  const { settings, isLoading, audioDevices, isUpdating, updateSetting, refreshAudioDevices } = useSettings();
  const empty = audioDevices.length === 0;
  return (
    <Dropdown
      label={t("settings.dictationPage.mic.device")}
      options={audioDevices.map((d) => ({ value: d.choice, label: d.choice === "default" ? t("settings.dictationPage.mic.systemDefault") : d.name }))}
      selectedValue={chosenEntry(settings?.selected_microphone, audioDevices)?.choice}
      placeholder={t(isLoading || empty ? "settings.sound.microphone.loading" : "settings.sound.microphone.placeholder")}
      disabled={isLoading || empty}
      busy={isUpdating("selected_microphone")}
      onRefresh={() => void refreshAudioDevices()}
      onSelect={(name) => void updateSetting("selected_microphone", name)}
    />
  );
}
