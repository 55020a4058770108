// The history section: past dictations, newest first, 30 at a time as the user scrolls; copy, keep
// (saved entries survive retention), re-transcribe, delete and play each one.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events, type HistoryEntry } from "../../../bindings";
import "./history.css";
import { CheckIcon, CopyIcon, FolderIcon, RefreshIcon, StarIcon, TrashIcon } from "../../icons";
import { BUTTON, PageFrame } from "../PageFrame";
import { usePageEnv } from "../pageEnv";
import { AudioPlayer } from "./AudioPlayer";
import { HISTORY_PAGE_SIZE, applyHistoryUpdate, formatEntryDate, recordingUrl } from "./historyModel";
import { OutsideText, tooltipText } from "../../../outsideText";
import { osContext } from "../../../i18n";

type Page = { entries: readonly HistoryEntry[]; loading: boolean; hasMore: boolean };

function useHistoryPages() {
  const [page, setPage] = useState<Page>({ entries: [], loading: true, hasMore: false });
  const loadingMore = useRef(false);
  const askedFrom = useRef<number | null>(null); // the marker may still show before the new rows do

  const loadFirst = useCallback(async () => {
    setPage((p) => ({ ...p, loading: true }));
    try {
      const r = await commands.getHistoryEntries(null, HISTORY_PAGE_SIZE);
      askedFrom.current = null;
      if (r.status === "ok") setPage({ entries: r.data.entries, loading: false, hasMore: r.data.has_more });
      else {
        console.error("Failed to load history entries:", r.error);
        setPage((p) => ({ ...p, loading: false }));
      }
    } catch (e) {
      console.error("Failed to load history entries:", e);
      setPage((p) => ({ ...p, loading: false }));
    }
  }, []);

  const loadMore = useCallback(async (cursor: number) => {
    if (loadingMore.current || askedFrom.current === cursor) return;
    loadingMore.current = true;
    askedFrom.current = cursor;
    try {
      const r = await commands.getHistoryEntries(cursor, HISTORY_PAGE_SIZE);
      if (r.status === "ok") setPage((p) => ({ ...p, entries: [...p.entries, ...r.data.entries], hasMore: r.data.has_more }));
      else console.error("Failed to load history entries:", r.error);
    } catch (e) {
      console.error("Failed to load history entries:", e);
    } finally {
      loadingMore.current = false;
    }
  }, []);

  useEffect(() => {
    void loadFirst();
    const gone = events.historyUpdatePayload.listen((e) => setPage((p) => ({ ...p, entries: applyHistoryUpdate(p.entries, e.payload) })));
    return () => void gone.then((off) => off());
  }, [loadFirst]);

  return { page, setPage, loadFirst, loadMore };
}

export function HistoryPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  const env = usePageEnv();
  const { page, setPage, loadFirst, loadMore } = useHistoryPages();
  const marker = useRef<HTMLDivElement>(null);
  const last = page.entries[page.entries.length - 1];

  useEffect(() => {
    const el = marker.current;
    if (!el || page.loading || !page.hasMore || !last) return;
    const watcher = new IntersectionObserver((seen) => seen.some((s) => s.isIntersecting) && void loadMore(last.id), { threshold: 0 });
    watcher.observe(el);
    return () => watcher.disconnect();
  }, [page.loading, page.hasMore, last, loadMore]);

  const setEntries = (change: (list: readonly HistoryEntry[]) => readonly HistoryEntry[]) => setPage((p) => ({ ...p, entries: change(p.entries) }));

  async function toggleSaved(id: number) {
    const flip = () => setEntries((list) => list.map((e) => (e.id === id ? { ...e, saved: !e.saved } : e)));
    flip();
    try {
      const r = await commands.toggleHistoryEntrySaved(id);
      if (r.status === "error") flip();
    } catch (e) {
      console.error("Failed to toggle saved status:", e);
      flip();
    }
  }

  async function remove(id: number) {
    setEntries((list) => list.filter((e) => e.id !== id));
    let failed = false;
    try {
      failed = (await commands.deleteHistoryEntry(id)).status === "error";
    } catch (e) {
      console.error("Failed to delete entry:", e);
      failed = true;
    }
    if (failed) {
      void loadFirst();
      env.notifyError(t("settings.history.deleteError"));
    }
  }

  async function retry(id: number): Promise<void> {
    try {
      const r = await commands.retryHistoryEntryTranscription(id);
      if (r.status === "ok") return;
      console.error("Failed to re-transcribe:", r.error);
    } catch (e) {
      console.error("Failed to re-transcribe:", e);
    }
    env.notifyError(t("settings.history.retranscribeError"));
  }

  const openFolder = () => void commands.openRecordingsFolder().then((r) => r.status === "error" && console.error("Failed to open recordings folder:", r.error), (e) => console.error("Failed to open recordings folder:", e));

  return (
    <PageFrame
      title={t("settings.pages.history.title")}
      subtitle={t("settings.pages.history.subtitle", osContext())}
      action={
        <button type="button" className={`${BUTTON.link} inline-flex items-center gap-1`} onClick={openFolder}>
          <FolderIcon size={13} />
          {t("settings.history.openFolder")}
        </button>
      }
    >
      <section aria-label={t("settings.history.title")} className="flex flex-col">
        {page.loading && page.entries.length === 0 ? (
          <p className="text-muted">{t("settings.history.loading")}</p>
        ) : page.entries.length === 0 ? (
          <p className="text-muted">{t("settings.history.empty")}</p>
        ) : (
          <>
            {page.entries.map((entry) => (
              <HistoryEntryRow key={entry.id} entry={entry} onToggleSaved={toggleSaved} onDelete={remove} onRetry={retry} />
            ))}
            <div ref={marker} data-testid="history-end" className="h-px" />
          </>
        )}
      </section>
    </PageFrame>
  );
}

function HistoryEntryRow({ entry, onToggleSaved, onDelete, onRetry }: { entry: HistoryEntry; onToggleSaved: (id: number) => void; onDelete: (id: number) => void; onRetry: (id: number) => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const text = entry.transcription_text;
  const blank = text.trim() === "";
  // A dictation whose recording could not be saved (a full disk, say) keeps its text alone.
  const recorded = entry.file_name !== "";

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => setCopied(true),
      (e) => console.error("Failed to copy to clipboard:", e),
    );
  const retry = async () => {
    setRetrying(true);
    await onRetry(entry.id);
    setRetrying(false);
  };
  const loadUrl = async () => {
    try {
      const r = await commands.getAudioFilePath(entry.file_name);
      return r.status === "ok" ? recordingUrl(r.data) : null;
    } catch (e) {
      console.error("Failed to get audio file path:", e);
      return null;
    }
  };

  return (
    <article data-testid="history-entry" className="flex flex-col gap-2 border-b border-divider py-3 last:border-b-0">
      <div className="flex items-center justify-between gap-2">
        <span className="text-[12px] text-muted">{formatEntryDate(entry.timestamp, i18n.language)}</span>
        <div className="flex items-center gap-1">
          <button type="button" className={BUTTON.icon} title={tooltipText(t("settings.history.copyToClipboard"))} aria-label={t("settings.history.copyToClipboard")} disabled={blank || retrying} onClick={() => void copy()}>
            {copied ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
          </button>
          <button type="button" className={BUTTON.icon} title={tooltipText(t(entry.saved ? "settings.history.unsave" : "settings.history.save"))} aria-label={t(entry.saved ? "settings.history.unsave" : "settings.history.save")} aria-pressed={entry.saved} disabled={retrying} onClick={() => onToggleSaved(entry.id)}>
            <StarIcon size={14} fill={entry.saved ? "currentColor" : "none"} />
          </button>
          <button type="button" className={BUTTON.icon} title={tooltipText(t("settings.history.retranscribe"))} aria-label={t("settings.history.retranscribe")} disabled={retrying || !recorded} onClick={() => void retry()}>
            <RefreshIcon size={14} className={retrying ? "-scale-x-100" : undefined} />
          </button>
          <button type="button" className={BUTTON.icon} title={tooltipText(t("settings.history.delete"))} aria-label={t("settings.history.delete")} disabled={retrying} onClick={() => onDelete(entry.id)}>
            <TrashIcon size={14} />
          </button>
        </div>
      </div>
      {retrying ? (
        <p className="animate-[history-pulse_3s_ease-in-out_infinite]">{t("settings.history.transcribing")}</p>
      ) : blank ? (
        <p className="text-muted">{t("settings.history.transcriptionFailed")}</p>
      ) : (
        <OutsideText as="p" className="name-wrap select-text whitespace-pre-wrap" text={text} />
      )}
      {recorded ? <AudioPlayer loadUrl={loadUrl} /> : <p className="text-[12px] text-muted">{t("settings.history.noRecording")}</p>}
    </article>
  );
}
