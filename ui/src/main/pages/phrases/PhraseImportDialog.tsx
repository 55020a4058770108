// The confirmation of a phrase pack: every phrase with a preview, conflicts with the library
// flagged, one choice per phrase. Nothing is added until the user confirms. The window mounts the
// host in its full layout.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type ImportAction, type ImportPreviewItem, type PhraseImportPreview } from "../../../bindings";
import { brand } from "../../../brand/brand";
import { listen } from "../../../shell";
import { BUTTON, Dialog } from "../PageFrame";
import { usePageEnv } from "../pageEnv";
import { actionOf, countFates, fateOf, isRefused, parseImportError, type Choices } from "./importModel";
import { PhraseIssueLines } from "./PhraseIssueLines";
import { fetchPendingImport, importStore, useImportState } from "./importStore";
import { WarningIcon } from "../../icons";
import { OutsideText } from "../../../outsideText";

export function PhraseImportHost() {
  const state = useImportState();
  useEffect(() => {
    void fetchPendingImport();
    const gone = listen("phrase-import-pending", () => void fetchPendingImport());
    return () => void gone.then((off) => off());
  }, []);
  if (state.error !== null) return <ImportErrorDialog error={state.error} />;
  if (state.preview) return <ImportDialog key={state.preview.token} preview={state.preview} />;
  return null;
}

const PACK_SITE_HOST = new URL(brand.urls.phraseSite).host;
const importErrorText = (t: (k: string, o?: Record<string, unknown>) => string, error: string) => t(`phraseImport.errors.${parseImportError(error).code}`, { host: PACK_SITE_HOST });

function ImportErrorDialog({ error }: { error: string }) {
  const { t } = useTranslation();
  const { detail } = parseImportError(error);
  return (
    <Dialog open title={t("phraseImport.errors.title")} closeLabel={t("phraseImport.dialog.close")} onClose={importStore.clear} footer={<button type="button" className={BUTTON.secondary} onClick={importStore.clear}>{t("phraseImport.dialog.close")}</button>}>
      <p>{importErrorText(t, error)}</p>
      {detail ? (
        <details className="mt-2">
          <summary>{t("phraseImport.errors.details")}</summary>
          <OutsideText as="pre" className="whitespace-pre-wrap font-mono text-[12px]" text={detail} />
        </details>
      ) : null}
    </Dialog>
  );
}

function ImportDialog({ preview }: { preview: PhraseImportPreview }) {
  const { t } = useTranslation();
  const env = usePageEnv();
  const [choices, setChoices] = useState<Choices>(new Map());
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fates = countFates(preview.items, choices);
  const chosen = fates.add + fates.replace;
  const choose = (index: number, action: ImportAction) => setChoices((c) => new Map(c).set(index, action));

  const cancel = () => {
    if (applying) return;
    void commands.cancelPhraseImport(preview.token).catch(() => {});
    importStore.clear();
  };

  async function confirm() {
    setApplying(true);
    setError(null);
    const list = preview.items.map((item) => ({ index: item.index, action: actionOf(item, choices) }));
    const r = await commands.applyPhraseImport(preview.token, list).catch((e: unknown) => ({ status: "error" as const, error: e instanceof Error ? e.message : String(e) }));
    if (r.status === "error") {
      setApplying(false);
      setError(importErrorText(t, r.error));
      return;
    }
    const renamed = r.data.renamed.map(([from, to]) => t("phraseImport.result.renamed", { from, to })).join(" ");
    env.notifySuccess(t("phraseImport.result.done", { added: r.data.added, replaced: r.data.replaced, skipped: r.data.skipped }), renamed || undefined);
    importStore.clear();
  }

  const confirmText = applying ? t("phraseImport.dialog.importing") : chosen === 0 ? t("phraseImport.dialog.confirmNone") : t("phraseImport.dialog.confirm", { count: chosen });
  return (
    <Dialog
      open
      className="max-w-[672px]"
      title={t(preview.origin === "file" ? "phraseImport.dialog.titleFile" : "phraseImport.dialog.title")}
      description={t("phraseImport.dialog.description", { pack: preview.pack_id, version: preview.pack_version, count: preview.items.length })}
      closeLabel={t("phraseImport.dialog.close")}
      dismissible={!applying}
      closeOnBackdrop={false}
      onClose={cancel}
      footer={
        <>
          <span className="me-auto text-[12px] text-muted">{t("phraseImport.dialog.summary", { add: fates.add, replace: fates.replace, skip: fates.skip })}</span>
          <button type="button" className={BUTTON.secondary} disabled={applying} onClick={cancel}>
            {t("phraseImport.dialog.cancel")}
          </button>
          <button type="button" className={BUTTON.primary} disabled={applying || chosen === 0} onClick={() => void confirm()}>
            {confirmText}
          </button>
        </>
      }
    >
      {error ? <p role="alert" className="text-red-600"><OutsideText text={error} /></p> : null}
      <ul className="flex flex-col gap-3">
        {preview.items.map((item) => (
          <ImportItem key={item.index} item={item} action={actionOf(item, choices)} faded={fateOf(item, choices) === "skip"} onChoose={(a) => choose(item.index, a)} />
        ))}
      </ul>
    </Dialog>
  );
}

function ImportItem({ item, action, faded, onChoose }: { item: ImportPreviewItem; action: ImportAction; faded: boolean; onChoose: (a: ImportAction) => void }) {
  const { t } = useTranslation();
  const toggle = (label: string, pressed: boolean, a: ImportAction) => (
    <button type="button" aria-pressed={pressed} onClick={() => onChoose(a)} className={`rounded border px-2 py-0.5 text-[12px] ${pressed ? "border-accent bg-accent/10" : "border-divider"}`}>
      {label}
    </button>
  );
  return (
    <li data-testid="import-item" className={`flex flex-col gap-1 rounded border border-divider p-2 ${faded ? "opacity-50" : ""}`}>
      <div className="flex items-center gap-2">
        <code className="name-wrap rounded bg-background px-1 font-mono">.{item.key}</code>
        <span className="name-wrap text-[12px] text-muted">{item.phrase_id}</span>
      </div>
      {item.aliases.length ? (
        <div className="flex flex-wrap gap-1 text-[12px]">
          {t("phraseImport.dialog.spoken")}
          {item.aliases.map((a) => (
            <span key={a} className="name-wrap rounded bg-background px-1">
              {t("phraseImport.dialog.quoted", { text: a })}
            </span>
          ))}
        </div>
      ) : null}
      <p className="name-wrap line-clamp-4 whitespace-pre-wrap text-[13px]">{item.preview}</p>
      <p className="text-[11px] text-muted">{t("phraseImport.dialog.credit", { license: item.license, contributor: item.contributor })}</p>
      {item.issues.length ? (
        <ul data-testid="import-issues" className="text-[12px]">
          <PhraseIssueLines issues={item.issues} />
        </ul>
      ) : null}
      {isRefused(item) ? (
        <p className="text-[12px] font-medium text-red-600">{t("phraseImport.dialog.refused")}</p>
      ) : item.conflict ? (
        <div className="rounded border border-amber-500/50 p-2 text-[12px]">
          <p className="flex items-center gap-1"><WarningIcon size={12} className="shrink-0" />{t("phraseImport.dialog.conflict", { key: item.key })}</p>
          {item.conflict.existing_preview ? <p className="line-clamp-2 text-muted">{t("phraseImport.dialog.yours", { text: item.conflict.existing_preview })}</p> : null}
          <div role="group" aria-label={t("phraseImport.dialog.conflictChoice")} className="mt-1 flex gap-1">
            {toggle(t("phraseImport.dialog.skip"), action === "skip" || action === "import", "skip")}
            {toggle(t("phraseImport.dialog.keepBoth", { key: item.conflict.keep_both_key }), action === "keep_both", "keep_both")}
            {toggle(t("phraseImport.dialog.replace"), action === "replace", "replace")}
          </div>
        </div>
      ) : (
        <label className="flex items-center gap-2 text-[12px]">
          <input type="checkbox" checked={action !== "skip"} onChange={(e) => onChoose(e.target.checked ? "import" : "skip")} />
          {t("phraseImport.dialog.include")}
        </label>
      )}
    </li>
  );
}
