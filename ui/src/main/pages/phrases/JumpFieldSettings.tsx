// The "Jump fields" group under the phrase library: the field-jump hotkeys, the spoken commands of
// each direction (checked and stored by the back end, which answers the issues) and the automatic
// jump to the first field.
import { forwardRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type FieldCommandIssue, type FieldCommandsCheck, type Result } from "../../../bindings";
import { BUTTON, Section, ToggleRow } from "../PageFrame";
import { usePageEnv } from "../pageEnv";
import { isOneWord, issueMessage, sameList, type Direction } from "./fieldCommands";
import { CloseIcon, WarningIcon } from "../../icons";
import { osContext } from "../../../i18n";
import { isolate, OUTSIDE_TEXT_PROPS } from "../../../outsideText";

// The shortcut back end as the debug page names it.
export const SHELL_SHORTCUT_BACKEND = "X11 Global Shortcut";

const list = (v: unknown): string[] => (Array.isArray(v) ? (v as string[]) : []);

export const JumpFieldSettings = forwardRef<HTMLElement>(function JumpFieldSettings(_props, ref) {
  const { t } = useTranslation();
  const env = usePageEnv();
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [issues, setIssues] = useState<FieldCommandIssue[]>([]);
  const next = list(env.settings?.field_next_commands);
  const previous = list(env.settings?.field_previous_commands);
  const defaults = env.defaults ? { next: list(env.defaults.field_next_commands), previous: list(env.defaults.field_previous_commands) } : null;

  async function run(call: () => Promise<Result<FieldCommandsCheck, string>>): Promise<boolean> {
    setBusy(true);
    setSaveError(null);
    try {
      const r = await call();
      if (r.status === "error") {
        setSaveError(r.error);
        return false;
      }
      setIssues(r.data.issues.filter((i) => i.severity === "error"));
      if (r.data.saved) env.reloadSettings();
      return r.data.saved;
    } catch (e) {
      setSaveError(e instanceof Error ? e.message : String(e));
      return false;
    } finally {
      setBusy(false);
    }
  }

  const lists = { next, previous };
  const change = (direction: Direction, commandsOf: string[]) => {
    const both = { ...lists, [direction]: commandsOf };
    return run(() => commands.changeFieldCommandsSetting(both.next, both.previous));
  };
  const resetDisabled = busy || !defaults || (sameList(defaults.next, next) && sameList(defaults.previous, previous));

  return (
    <Section ref={ref} id="jump-fields" tabIndex={-1} title={t("settings.fields.title")} description={t("settings.fields.intro")}>
      {(["next", "previous"] as const).map((direction) => (
        <div key={direction} className="flex flex-col gap-2">
          <h3 className="text-[13px] font-medium">{t(`settings.fields.headings.${direction}`)}</h3>
          {env.hotkey(`${direction}_field`)}
          <CommandList direction={direction} commands={lists[direction]} issues={issues.filter((i) => i.direction === direction)} busy={busy} onAdd={(text) => change(direction, [...lists[direction], text])} onRemove={(c) => void change(direction, lists[direction].filter((x) => x !== c))} />
        </div>
      ))}
      {saveError !== null ? <p role="alert" className="text-[12px] text-red-600">{t("settings.fields.spoken.saveFailed", { error: isolate(saveError) })}</p> : null}
      <div className="flex items-center justify-between gap-2 text-[12px] text-muted">
        <span>{t("settings.fields.micHint")}</span>
        <button type="button" className={BUTTON.secondary} disabled={resetDisabled} onClick={() => void run(() => commands.resetFieldCommandsSetting())}>
          {t("settings.fields.spoken.reset")}
        </button>
      </div>
      {env.hotkey("clear_fields")}
      <ToggleRow label={t("settings.fields.autoJump.label")} description={t("settings.fields.autoJump.description")} checked={env.settings?.field_auto_jump === true} busy={env.isBusy("field_auto_jump")} onChange={(v) => env.setSetting("field_auto_jump", v)} />
      {(["voice", "mic", "how"] as const).map((note) => (
        <div key={note} className="text-[12px]">
          <h4 className="font-medium">{t(`settings.fields.${note}.title`)}</h4>
          <p className="text-muted">{t(`settings.fields.${note}.body`, { backend: SHELL_SHORTCUT_BACKEND, ...osContext() })}</p>
        </div>
      ))}
    </Section>
  );
});

function CommandList({ direction, commands: items, issues, busy, onAdd, onRemove }: { direction: Direction; commands: string[]; issues: FieldCommandIssue[]; busy: boolean; onAdd: (text: string) => Promise<boolean>; onRemove: (c: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const add = async () => {
    if (text.trim() === "") return;
    if (await onAdd(text)) setText("");
  };
  const id = `field-commands-${direction}`;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-[12px]">
        {t(`settings.fields.spoken.${direction}Label`)}
      </label>
      <div className="flex flex-wrap gap-1">
        {items.length === 0 ? <em className="text-[12px] text-muted">{t("settings.fields.spoken.none")}</em> : null}
        {items.map((c) => (
          <span key={c} data-testid="field-command" className="inline-flex items-center gap-1 rounded bg-background px-1 text-[12px]">
            {isOneWord(c) ? <WarningIcon size={12} role="img" aria-hidden={false} aria-label={t("settings.fields.spoken.oneWordWarning")} /> : null}
            {t("settings.fields.spoken.quoted", { command: c })}
            <button type="button" aria-label={t("settings.fields.spoken.remove", { command: c })} disabled={busy} onClick={() => onRemove(c)} className={BUTTON.icon}>
              <CloseIcon size={12} />
            </button>
          </span>
        ))}
      </div>
      <div className="flex gap-1">
        <input {...OUTSIDE_TEXT_PROPS} id={id} value={text} disabled={busy} placeholder={t("settings.fields.spoken.placeholder")} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void add()} className="flex-1 rounded-md border border-divider bg-background px-2 py-1 text-[13px]" />
        <button type="button" className={BUTTON.secondary} disabled={busy || text.trim() === ""} onClick={() => void add()}>
          + {t("settings.fields.spoken.add")}
        </button>
      </div>
      {issues.map((issue, i) => {
        const [key, values] = issueMessage(issue);
        return (
          <p key={i} role="alert" className="text-[12px] text-red-600">
            {t(key, values)}
          </p>
        );
      })}
      {items.some(isOneWord) ? <p className="flex items-center gap-1 text-[12px] text-muted"><WarningIcon size={12} className="shrink-0" />{t("settings.fields.spoken.oneWordWarning")}</p> : null}
    </div>
  );
}
