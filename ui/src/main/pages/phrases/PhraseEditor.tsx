// The right pane of the phrase library: edits the selected draft field by field, shows the autosave
// state and the trigger issues, highlights the blanks of the text and previews it.
import { useLayoutEffect, useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import type { PhraseIssue } from "../../../bindings";
import { Keys } from "../../../keys/Keys";
import { BUTTON } from "../PageFrame";
import { segments } from "./fieldSpans";
import type { SaveResult } from "./phraseLibrary";
import { expansionLabel, stripLeadingDots, type PhraseDraft } from "./phraseModel";
import { CheckIcon, TrashIcon, WarningIcon } from "../../icons";
import { PhraseIssueLines } from "./PhraseIssueLines";
import { isolate, OUTSIDE_TEXT_PROPS, tooltipText } from "../../../outsideText";

export type PhraseEditorProps = {
  isNew: boolean;
  draft: PhraseDraft;
  result: SaveResult | undefined;
  issues: readonly PhraseIssue[];
  nextFieldKeys: readonly string[];
  spokenNext: string | null;
  typedTriggersOff: boolean;
  onChange: (field: keyof PhraseDraft, value: string) => void;
  onDelete: () => void;
  onEditFieldNav: () => void;
  onTypedTriggers: () => void;
  typeInput?: Ref<HTMLInputElement>;
  titleInput?: Ref<HTMLInputElement>;
};

const WIDE = 1000;
const KEY_ISSUES = new Set(["key_spaces", "duplicate_key", "key_too_long"]);

function useWideWindow() {
  const [wide, setWide] = useState(() => typeof window !== "undefined" && window.innerWidth >= WIDE);
  useLayoutEffect(() => {
    const follow = () => setWide(window.innerWidth >= WIDE);
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, []);
  return wide;
}

function Highlighted({ text }: { text: string }) {
  return (
    <>
      {segments(text).map((s, i) =>
        s.field ? (
          <mark key={i} data-field="" className="rounded-sm bg-accent/20 text-inherit">
            {s.text}
          </mark>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

function SaveStatus({ isNew, result }: { isNew: boolean; result: SaveResult | undefined }) {
  const { t } = useTranslation();
  let text: string | null;
  let Icon: typeof CheckIcon | null = null;
  if (!result) {
    text = isNew ? null : t("phrases.editor.status.saved");
    Icon = CheckIcon;
  } else if (result.state === "pending" || result.state === "saving") text = t("phrases.editor.status.saving");
  else {
    text = result.state === "failed" ? t("phrases.editor.status.failed", { error: isolate(result.error ?? "") }) : t(`phrases.editor.status.${result.state}`);
    Icon = WarningIcon;
  }
  return (
    <span role="status" aria-live="polite" title={tooltipText(text ?? undefined)} className="flex max-w-[45%] min-w-0 items-center gap-1 text-[12px] text-muted">
      {text !== null && Icon ? <Icon size={12} className="shrink-0" /> : null}
      <span className="truncate">{text}</span>
    </span>
  );
}

export function PhraseEditor(p: PhraseEditorProps) {
  const { t } = useTranslation();
  const wide = useWideWindow();
  const [previewChoice, setPreviewChoice] = useState<boolean | null>(null);
  const previewOpen = previewChoice ?? wide;
  const [composing, setComposing] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const { draft } = p;
  const label = expansionLabel(draft.expansion);
  const placeholder = label || t("phrases.editor.titlePlaceholder");
  const fieldCount = segments(draft.expansion).filter((s) => s.field).length;
  const errors = p.issues.filter((i) => i.severity === "error");
  const keyInvalid = errors.some((i) => KEY_ISSUES.has(i.kind));
  const sayInvalid = errors.some((i) => !KEY_ISSUES.has(i.kind));
  const mirrored = draft.expansion !== "" && !composing;

  useLayoutEffect(() => {
    const a = area.current;
    if (!a) return;
    a.style.height = "auto";
    a.style.height = `${a.scrollHeight}px`;
  }, [draft.expansion]);

  const input = "rounded-md border border-divider bg-background px-2 py-1 text-[13px] aria-[invalid=true]:border-red-600";
  const described = p.issues.length ? "phrase-issues" : undefined;
  return (
    <section aria-label={draft.title.trim() || placeholder} className="flex flex-col gap-3 p-3">
      <div className="flex items-center gap-2">
        <input {...OUTSIDE_TEXT_PROPS} ref={p.titleInput} aria-label={t("phrases.editor.titleLabel")} maxLength={120} placeholder={placeholder} value={draft.title} onChange={(e) => p.onChange("title", e.target.value)} className={`${input} flex-1`} />
        <SaveStatus isNew={p.isNew} result={p.result} />
        <button type="button" className={BUTTON.icon} aria-label={t(p.isNew ? "phrases.editor.discard" : "phrases.editor.delete")} onClick={p.onDelete}>
          <TrashIcon size={14} />
        </button>
      </div>
      <div className="flex flex-wrap gap-3">
        <label className="flex items-center gap-1 text-[12px]">
          {t("phrases.editor.type")}
          {/* The dot and the trigger read left to right, as they are typed, on right-to-left pages too. */}
          <span dir="ltr" className="inline-flex items-center gap-1">
            <span className="font-mono">.</span>
            <input {...OUTSIDE_TEXT_PROPS} ref={p.typeInput} aria-label={t("phrases.editor.typeLabel")} aria-invalid={keyInvalid} aria-describedby={described} placeholder={t("phrases.editor.typePlaceholder")} spellCheck={false} autoComplete="off" value={draft.key} onChange={(e) => p.onChange("key", stripLeadingDots(e.target.value))} className={`${input} font-mono`} />
          </span>
        </label>
        <label className="flex flex-1 items-center gap-1 text-[12px]">
          {t("phrases.editor.say")}
          <input {...OUTSIDE_TEXT_PROPS} aria-label={t("phrases.editor.sayLabel")} aria-invalid={sayInvalid} aria-describedby={described} placeholder={t("phrases.editor.sayPlaceholder")} value={draft.aliasesText} onChange={(e) => p.onChange("aliasesText", e.target.value)} className={`${input} flex-1`} />
        </label>
      </div>
      <ul id="phrase-issues" aria-live="polite" hidden={p.issues.length === 0} className="text-[12px]">
        <PhraseIssueLines issues={p.issues} />
      </ul>
      {p.typedTriggersOff && draft.key.trim() !== "" ? (
        <p className="text-[12px] text-muted">
          {t("phrases.editor.typedOff")}{" "}
          <button type="button" className={BUTTON.link} onClick={p.onTypedTriggers}>
            {t("phrases.editor.typedOffAction")}
          </button>
        </p>
      ) : null}
      <label htmlFor="phrase-expansion" className="text-[12px] font-medium">
        {t("phrases.editor.expansion")}
      </label>
      <div className="relative text-[14px] leading-[1.65] min-[1000px]:leading-[1.8]">
        {mirrored ? (
          <div {...OUTSIDE_TEXT_PROPS} aria-hidden="true" data-testid="expansion-mirror" className="pointer-events-none absolute inset-0 whitespace-pre-wrap break-words border border-transparent p-2 min-[1000px]:p-[15px]">
            <Highlighted text={draft.expansion} />
            {draft.expansion.endsWith("\n") ? " " : null}
          </div>
        ) : null}
        <textarea
          {...OUTSIDE_TEXT_PROPS}
          id="phrase-expansion"
          ref={area}
          spellCheck
          placeholder={t("phrases.editor.expansionPlaceholder")}
          value={draft.expansion}
          onChange={(e) => p.onChange("expansion", e.target.value)}
          onCompositionStart={() => setComposing(true)}
          onCompositionEnd={() => setComposing(false)}
          style={mirrored ? { color: "transparent", caretColor: "var(--color-text)" } : undefined}
          className="relative block min-h-[126px] w-full resize-none overflow-hidden rounded-md border border-divider bg-transparent p-2 min-[1000px]:min-h-[185px] min-[1000px]:p-[15px]"
        />
      </div>
      <div className="flex items-center justify-between text-[12px] text-muted">
        <span>{t(fieldCount > 0 ? "phrases.editor.hintFields" : "phrases.editor.hintNoFields")}</span>
        <button type="button" className={BUTTON.link} aria-expanded={previewOpen} onClick={() => setPreviewChoice(!previewOpen)}>
          {t("phrases.editor.previewToggle")}
        </button>
      </div>
      <div hidden={!previewOpen} className="rounded-md border border-divider p-2">
        <div className="flex justify-between text-[12px] text-muted">
          <span>{t("phrases.editor.previewTitle")}</span>
          <span>{t("phrases.editor.fields", { count: fieldCount })}</span>
        </div>
        {draft.expansion.trim() === "" ? <p className="text-muted">{t("phrases.editor.previewEmpty")}</p> : <p {...OUTSIDE_TEXT_PROPS} className="whitespace-pre-wrap">{<Highlighted text={draft.expansion} />}</p>}
      </div>
      <div className="flex items-center gap-2 text-[12px]">
        <span>{t("phrases.editor.nextField")}</span>
        {p.nextFieldKeys.length ? <Keys keys={p.nextFieldKeys} size="sm" /> : <em className="text-muted">{t("phrases.editor.noHotkey")}</em>}
        {p.spokenNext ? <span className="rounded bg-background px-1">{t("phrases.editor.quoted", { text: p.spokenNext })}</span> : null}
        <button type="button" className={`${BUTTON.link} ms-auto`} aria-label={t("phrases.editor.editFieldNavLabel")} onClick={p.onEditFieldNav}>
          {t("phrases.editor.editFieldNav")}
        </button>
      </div>
    </section>
  );
}
