// The list of the phrase library: one tab stop, moved through with the dropdowns' list keys (Up and
// Down, Home and End, typed letters); Enter or Space opens the phrase in the editor and takes the
// focus there. A row's star is reached from its row with the arrow towards the line's end, and left
// with the arrow back; Enter or Space on it marks the phrase a favourite.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { PhraseRecord } from "../../../bindings";
import { OutsideText } from "../../../outsideText";
import { useListKeys } from "../../controls/listNavigation";
import { StarIcon } from "../../icons";
import { BUTTON } from "../PageFrame";
import { NEW_DRAFT, labelOf, triggerOf, type DraftKey, type PhraseDraft } from "./phraseModel";

type Row = { key: DraftKey; label: string; phrase: PhraseRecord | null };

export type PhraseListProps = {
  // The phrase being created, listed first while it exists.
  newDraft: PhraseDraft | undefined;
  phrases: readonly PhraseRecord[];
  selection: DraftKey | null;
  unsaved: (p: PhraseRecord) => boolean;
  // Selects a row; `byKeyboard`: the user chose it with Enter or Space, and the editor takes the focus.
  onOpen: (key: DraftKey, byKeyboard: boolean) => void;
  onFavorite: (p: PhraseRecord) => void;
};

// The element id of a row.
export const phraseRowId = (key: DraftKey) => (key === NEW_DRAFT ? "phrase-row-new" : `phrase-row-${key}`);

// The arrow that leads from a row to its star: towards the end of the line.
const towardsEnd = (e: KeyboardEvent) => e.key === (getComputedStyle(e.currentTarget).direction === "rtl" ? "ArrowLeft" : "ArrowRight");
const towardsStart = (e: KeyboardEvent) => e.key === (getComputedStyle(e.currentTarget).direction === "rtl" ? "ArrowRight" : "ArrowLeft");

export function PhraseList({ newDraft, phrases, selection, unsaved, onOpen, onFavorite }: PhraseListProps) {
  const { t } = useTranslation();
  const list = useRef<HTMLUListElement>(null);
  const rows: Row[] = [
    ...(newDraft ? [{ key: NEW_DRAFT, label: newDraft.title.trim() || t("phrases.library.newDraft"), phrase: null }] : []),
    ...phrases.map((p) => ({ key: String(p.id), label: labelOf(p), phrase: p })),
  ];
  const keys = useListKeys({ items: rows, choose: (i) => onOpen(rows[i].key, true), close: () => {} });
  const selected = rows.findIndex((r) => r.key === selection);
  // The row that holds the list's one tab stop: the one the keys moved to, else the selected one.
  const stop = keys.active >= 0 && keys.active < rows.length ? keys.active : Math.max(selected, 0);

  // The focus follows the keys while it is in the list.
  const active = keys.active;
  useEffect(() => {
    const root = list.current;
    if (!root || active < 0 || !root.contains(document.activeElement)) return;
    const button = root.querySelector<HTMLElement>(`[data-row-index="${active}"]`);
    if (button && button !== document.activeElement) {
      button.focus();
      button.scrollIntoView?.({ block: "nearest" });
    }
  }, [active]);

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const target = e.target as HTMLElement;
    const index = Number(target.closest<HTMLElement>("[data-index]")?.dataset.index ?? -1);
    if (target.dataset.star !== undefined) {
      // On a star: back to its row, or on through the rows; Enter and Space press the star.
      if (towardsStart(e)) {
        e.preventDefault();
        list.current?.querySelector<HTMLElement>(`[data-row-index="${index}"]`)?.focus();
        return;
      }
      if (e.key === "Enter" || e.key === " ") return;
    } else if (towardsEnd(e)) {
      const star = target.closest("li")?.querySelector<HTMLElement>("[data-star]");
      if (star) {
        e.preventDefault();
        star.focus();
      }
      return;
    }
    if (e.key === "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    if (keys.onKey(e)) e.preventDefault();
  };

  return (
    <ul
      ref={list}
      aria-label={t("phrases.library.label")}
      className="flex flex-1 flex-col overflow-y-auto"
      onKeyDown={onKeyDown}
      // Space has chosen on its press: its release does not click the row again.
      onKeyUp={(e) => {
        if (e.key === " " && (e.target as HTMLElement).dataset.rowIndex !== undefined) e.preventDefault();
      }}
    >
      {rows.map((row, i) => {
        const current = row.key === selection;
        const p = row.phrase;
        const name = p ? triggerOf(p) || labelOf(p) : "";
        const rowButton = {
          type: "button" as const,
          "data-row-index": i,
          tabIndex: i === stop ? 0 : -1,
          "aria-current": current || undefined,
          onFocus: () => {
            if (keys.active !== i) keys.setActive(i);
          },
          onClick: () => {
            keys.setActive(i);
            onOpen(row.key, false);
          },
        };
        if (!p)
          return (
            <li key={row.key} id={phraseRowId(row.key)} data-index={i}>
              <button {...rowButton} className={`w-full rounded p-1 text-start ${current ? "bg-accent/10" : ""}`}>
                <OutsideText className="name-line block font-mono text-[12px]" text={newDraft && newDraft.key.trim() ? "." + newDraft.key.trim() : ""} />
                {newDraft?.title.trim() ? <OutsideText className="name-line block text-[13px]" text={newDraft.title.trim()} /> : <span className="name-line block text-[13px]">{t("phrases.library.newDraft")}</span>}
                <span className="block text-[11px] text-amber-600">{t("phrases.library.unsaved")}</span>
              </button>
            </li>
          );
        return (
          <li key={row.key} id={phraseRowId(row.key)} data-index={i} data-testid="phrase-row" className={`flex items-start rounded ${current ? "bg-accent/10" : ""}`}>
            <button {...rowButton} className="min-w-0 flex-1 p-1 text-start">
              <OutsideText className="name-line block font-mono text-[12px]" text={triggerOf(p)} />
              {labelOf(p) ? <OutsideText className="name-line block text-[13px]" text={labelOf(p)} /> : <span className="name-line block text-[13px]">{t("phrases.library.untitled")}</span>}
              {unsaved(p) ? <span className="block text-[11px] text-amber-600">{t("phrases.library.unsaved")}</span> : null}
            </button>
            <button type="button" data-star="" tabIndex={-1} aria-pressed={p.favorite} aria-label={t(p.favorite ? "phrases.library.unfavorite" : "phrases.library.favorite", { name })} onClick={() => onFavorite(p)} className={`shrink-0 ${BUTTON.icon}`}>
              <StarIcon size={14} fill={p.favorite ? "currentColor" : "none"} />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
