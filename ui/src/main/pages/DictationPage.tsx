// The dictation section; the microphone choice is here, its other settings come with their own work.
import { useTranslation } from "react-i18next";
import { SettingRow, SettingsPage, SettingsSection } from "../controls/controls";
import { MicrophoneDropdown } from "./dictation/MicrophoneDropdown";

export function DictationPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  return (
    <SettingsPage title={t("sidebar.dictation")}>
      <SettingsSection title={t("settings.dictationPage.mic.title")}>
        <SettingRow title={t("settings.dictationPage.mic.title")}>
          <MicrophoneDropdown />
        </SettingRow>
      </SettingsSection>
    </SettingsPage>
  );
}
