// The interface language, the version, the update switches, where the data and logs live, and the
// open-source notices.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands, type Result } from "../../../bindings";
import { changeLanguage, supportedLanguages } from "../../../i18n";
import { appVersion } from "../../../shell/commands/appVersion";
import { Button, Dropdown, SettingRow, SettingsPage, SettingsSection, ToggleRow } from "../../controls/controls";
import { ModalDialog } from "../../controls/ModalDialog";
import { useSettings } from "../../stores/settingsStore";
import { SafeMarkdown } from "../../whatsNew/SafeMarkdown";
import { OutsideText } from "../../../outsideText";
import { ElementText } from "../../../ElementText";

const FALLBACK_VERSION = "0.1.2";

function AppLanguageSelector() {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const value = settings?.app_language || i18n.language;
  const choose = (code: string) => {
    void changeLanguage(code, i18n);
    void updateSetting("app_language", code);
  };
  return (
    <SettingRow title={t("appLanguage.title")} description={t("appLanguage.description")}>
      <Dropdown
        label={t("appLanguage.title")}
        options={supportedLanguages.map((l) => ({ value: l.code, label: `${l.nativeName} (${l.name})` }))}
        selectedValue={value}
        onSelect={choose}
      />
    </SettingRow>
  );
}

type Folder = { state: "loading" } | { state: "error"; error: string } | { state: "ok"; path: string };

function useFolder(read: () => Promise<Result<string, string>>, fallback: string): Folder {
  const [folder, setFolder] = useState<Folder>({ state: "loading" });
  useEffect(() => {
    let gone = false;
    read().then(
      (r) => !gone && setFolder(r.status === "ok" ? { state: "ok", path: r.data } : { state: "error", error: r.error }),
      (error) => !gone && setFolder({ state: "error", error: (error instanceof Error && error.message) || (typeof error === "string" && error) || fallback }),
    );
    return () => {
      gone = true;
    };
  }, [read, fallback]);
  return folder;
}

function PathBox({ path, onOpen }: { path: string; onOpen: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center gap-2">
      <OutsideText as="div" direction="ltr" className="min-w-0 flex-1 rounded-md border border-divider bg-inset px-2 py-1.5 font-mono text-[12px] break-all select-text" text={path} />
      <Button variant="secondary" size="sm" disabled={path === ""} onClick={onOpen}>
        {t("common.open")}
      </Button>
    </div>
  );
}

const Pulse = () => <div className="h-8 animate-pulse rounded-md bg-inset" data-testid="folder-loading" />;

function ErrorBox({ error, small }: { error: string; small?: boolean }) {
  return (
    <div className={`rounded-md bg-red-500/10 text-red-600 ${small ? "p-2 text-[12px]" : "p-3 text-[13px]"}`}>
      <ElementText i18nKey="errors.loadDirectory" values={{ error: <OutsideText text={error} /> }} />
    </div>
  );
}

const readAppDir = () => commands.getAppDirPath();
const readLogDir = () => commands.getLogDirPath();

function AppDataFolder() {
  const { t } = useTranslation();
  const folder = useFolder(readAppDir, "Failed to load app directory");
  if (folder.state === "loading") return <Pulse />;
  if (folder.state === "error") return <ErrorBox error={folder.error} />;
  const open = () => commands.openAppDataDir().catch((error) => console.error("Failed to open app data directory:", error));
  return (
    <SettingRow title={t("settings.about.appDataDirectory.title")} description={t("settings.about.appDataDirectory.description")} layout="stacked">
      <PathBox path={folder.path} onOpen={() => void open()} />
    </SettingRow>
  );
}

function LogFolder() {
  const { t } = useTranslation();
  const folder = useFolder(readLogDir, "Failed to load log directory");
  const open = () => commands.openLogDir().catch((error) => console.error("Failed to open log directory:", error));
  return (
    <SettingRow title={t("settings.debug.logDirectory.title")} description={t("settings.debug.logDirectory.description")} layout="stacked">
      {folder.state === "loading" ? <Pulse /> : folder.state === "error" ? <ErrorBox error={folder.error} small /> : <PathBox path={folder.path} onOpen={() => void open()} />}
    </SettingRow>
  );
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    appVersion().then(
      (v) => !gone && setVersion(v),
      (error) => {
        console.error("Failed to get app version:", error);
        if (!gone) setVersion(FALLBACK_VERSION);
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return version;
}

function OpenSourceNotices() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [markdown, setMarkdown] = useState<string | null>(null);
  useEffect(() => {
    if (!open || markdown !== null) return;
    void import("./notices.md?raw").then((m) => setMarkdown(m.default));
  }, [open, markdown]);
  return (
    <>
      <button type="button" className="text-[12px] text-muted underline" onClick={() => setOpen(true)}>
        {t("settings.about.openSourceLicenses.link")}
      </button>
      <ModalDialog open={open} onOpenChange={setOpen} title={t("settings.about.openSourceLicenses.title")} closeLabel={t("common.close")} className="max-w-[min(90vw,56rem)]">
        {markdown === null ? <Pulse /> : <SafeMarkdown markdown={markdown} />}
      </ModalDialog>
    </>
  );
}

// `updateNotice` is the update notice of the shell, placed under the version.
export function AboutPage({ updateNotice }: { active?: boolean; updateNotice?: ReactNode }) {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const version = useAppVersion();
  return (
    <SettingsPage title={t("settings.pages.about.title")} subtitle={t("settings.pages.about.subtitle")}>
      <SettingsSection title={t("settings.about.title")}>
        <AppLanguageSelector />
        <SettingRow title={t("settings.about.version.title")} description={t("settings.about.version.description")}>
          <div className="flex flex-col items-end gap-1 text-end">
            <span className="font-mono text-[13px]" data-testid="app-version">
              {version === null ? "" : `v${version}`}
            </span>
            {updateNotice}
          </div>
        </SettingRow>
        <ToggleRow
          label={t("settings.about.updateChecks.label")}
          description={t("settings.about.updateChecks.description")}
          checked={settings?.update_checks_enabled ?? false}
          busy={isUpdating("update_checks_enabled")}
          onChange={(v) => void updateSetting("update_checks_enabled", v)}
        />
        <ToggleRow
          label={t("settings.about.whatsNewUpdates.label")}
          description={t("settings.about.whatsNewUpdates.description")}
          checked={settings?.show_whats_new_on_update ?? true}
          busy={isUpdating("show_whats_new_on_update")}
          onChange={(v) => void updateSetting("show_whats_new_on_update", v)}
        />
        <AppDataFolder />
        <LogFolder />
      </SettingsSection>
      <footer className="flex flex-col gap-1 border-t border-hairline pt-4 text-[12px] text-muted">
        <p>{t("settings.about.rightsNotice")}</p>
        <div>
          <OpenSourceNotices />
        </div>
      </footer>
    </SettingsPage>
  );
}
