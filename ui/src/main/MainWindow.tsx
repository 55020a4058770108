import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type AppSettings } from "../bindings";
import { BrandLockup } from "../brand/BrandLockup";

// The main window's frame; its pages come with the main window's own modules.
export function MainWindow() {
  const { t } = useTranslation();
  const [settings, setSettings] = useState<AppSettings | null>(null);
  useEffect(() => {
    let cancelled = false;
    commands
      .getAppSettings()
      .then((r) => {
        if (!cancelled && r.status === "ok") setSettings(r.data);
      })
      .catch((error) => console.error("Failed to load settings:", error));
    return () => {
      cancelled = true;
    };
  }, []);
  return (
    <main className="flex h-screen items-center justify-center" data-settings-loaded={settings ? "" : undefined}>
      <section className="flex w-[360px] flex-col items-center gap-3 rounded-xl border border-hairline bg-panel px-8 py-12 shadow-sm">
        <BrandLockup size={40} nameClassName="text-2xl" />
        <p className="text-muted">{settings ? t("common.open") : t("common.loading")}</p>
      </section>
    </main>
  );
}
