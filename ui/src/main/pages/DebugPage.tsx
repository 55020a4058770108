// The debug section; its settings and content come with their own work.
import { useTranslation } from "react-i18next";
import { SettingsPage } from "../controls/controls";

export function DebugPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  return <SettingsPage title={t("sidebar.debug")} />;
}
