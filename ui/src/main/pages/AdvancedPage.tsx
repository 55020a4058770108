// The advanced section; the speech model block is here, its other settings come with their own work.
import { useTranslation } from "react-i18next";
import { SettingsPage } from "../controls/controls";
import { SpeechModelSection } from "../models/SpeechModelSection";

export function AdvancedPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  return (
    <SettingsPage title={t("sidebar.advanced")}>
      <SpeechModelSection />
    </SettingsPage>
  );
}
