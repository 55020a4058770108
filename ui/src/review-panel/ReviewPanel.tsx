// The proofreading panel: the text with every suggested fix marked, the fixes by category, the
// writing-mode switch, and the corrected text handed to the owner as it changes.
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, useSyncExternalStore, type Ref } from "react";
import { commands, type SuggestionCategory, type TextSuggestion, type WritingMode } from "../bindings";
import { brand } from "../brand/brand";
import { ArrowRightIcon, CheckIcon, EllipsisIcon, EmptySetIcon } from "../icons";
import { translate } from "../i18n";
import { listen } from "../shell";
import { CATEGORY_ORDER, PanelStore, qualifiesForNeverFlag, visibleOrder, type ReviewAction } from "./panelModel";
import { OutsideText, OUTSIDE_TEXT_CLASS, OUTSIDE_TEXT_PROPS } from "../outsideText";

export type ReviewPanelHandle = { menuOpen(): boolean; dispatch(action: ReviewAction): boolean };

export type ReviewPanelProps = {
  text: string;
  onResult: (text: string) => void;
  keyboard?: boolean;
  ref?: Ref<ReviewPanelHandle>;
};

const CATEGORY: Record<SuggestionCategory, { label: string; dot: string; mark: string }> = {
  correctness: { label: "Correctness", dot: "bg-amber-500", mark: "decoration-amber-500 hover:bg-amber-500/10" },
  clarity: { label: "Clarity", dot: "bg-sky-500", mark: "decoration-sky-500 hover:bg-sky-500/10" },
};

export const WRITING_MODES: readonly { mode: WritingMode; label: () => string; hint: () => string }[] = [
  {
    mode: "clinical_note",
    label: () => translate("settings.cleanup.mode.note", { defaultValue: "Clinical note" }),
    hint: () =>
      translate("settings.cleanup.mode.noteHint", { defaultValue: "Spelling, doubled letters and spacing only — shorthand is left alone." }),
  },
  {
    mode: "letter",
    label: () => translate("settings.cleanup.mode.letter", { defaultValue: "Letter / email" }),
    hint: () => translate("settings.cleanup.mode.letterHint", { defaultValue: "Fuller grammar plus clarity suggestions." }),
  },
];

// Characters of the text, or the empty-set mark for none (an insertion, or a fix that deletes).
function Shown({ text }: { text: string }) {
  return text === "" ? <EmptySetIcon size={12} role="img" aria-hidden={false} aria-label="∅" className="inline align-[-1px]" /> : text;
}

function MarkedText({ text, store, keyboard }: { text: string; store: PanelStore; keyboard: boolean }) {
  const s = store.getSnapshot();
  const chars = Array.from(text);
  const parts: React.ReactNode[] = [];
  let pos = 0;
  s.suggestions
    .map((sug, i) => ({ sug, i }))
    .sort((a, b) => a.sug.start - b.sug.start)
    .forEach(({ sug, i }) => {
      if (sug.start < pos) return;
      parts.push(chars.slice(pos, sug.start).join(""));
      const original = chars.slice(sug.start, sug.end).join("");
      pos = sug.end;
      if (s.ignored.has(i)) return parts.push(original);
      if (s.accepted.has(i))
        return parts.push(
          <button
            key={i}
            type="button"
            tabIndex={keyboard ? -1 : undefined}
            title="Accepted — click to undo"
            className="rounded-[3px] bg-accent-tint px-[1px] text-accent-text"
            onClick={() => store.toggle(i)}
          >
            <Shown text={sug.replacements[0] ?? ""} />
          </button>,
        );
      parts.push(
        <button
          key={i}
          type="button"
          tabIndex={keyboard ? -1 : undefined}
          title={`${sug.reason} ${sug.message}`.trim()}
          className={`rounded-[3px] underline decoration-wavy underline-offset-2 ${CATEGORY[sug.category].mark}`}
          onClick={() => store.choose(i)}
        >
          <Shown text={original} />
        </button>,
      );
    });
  parts.push(chars.slice(pos).join(""));
  return <div {...OUTSIDE_TEXT_PROPS} className={`whitespace-pre-wrap wrap-anywhere rounded-md border border-hairline bg-panel p-2 leading-6 ${OUTSIDE_TEXT_CLASS}`}>{parts}</div>;
}

function SuggestionRow({ n, sug, store, keyboard }: { n: number; sug: TextSuggestion; store: PanelStore; keyboard: boolean }) {
  const s = store.getSnapshot();
  const accepted = s.accepted.has(n);
  const focused = s.focused === n;
  const row = useRef<HTMLLIElement>(null);
  useLayoutEffect(() => {
    if (focused) row.current?.scrollIntoView?.({ block: "nearest" });
  }, [focused]);
  const tab = keyboard ? -1 : undefined;
  return (
    <li
      ref={row}
      aria-current={focused ? "true" : undefined}
      data-suggestion={n}
      className={`rounded-md border p-2 ${focused ? "border-accent ring-2 ring-accent/30" : "border-hairline"}`}
    >
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
        <button
          type="button"
          tabIndex={tab}
          role="checkbox"
          aria-checked={accepted}
          aria-label={accepted ? "Accepted" : "Not accepted"}
          className={`flex size-4 shrink-0 items-center justify-center rounded border ${accepted ? "border-accent bg-accent text-on-accent" : "border-hairline-strong"}`}
          onClick={() => store.toggle(n)}
        >
          {accepted && <CheckIcon size={12} />}
        </button>
        <span className="min-w-0 wrap-anywhere text-muted line-through"><Shown text={sug.original} /></span>
        <ArrowRightIcon size={14} className="shrink-0 text-muted" />
        {sug.replacements.slice(0, 3).map((r, k) => (
          <button
            key={k}
            type="button"
            tabIndex={tab}
            className={`max-w-full truncate whitespace-nowrap rounded px-1 hover:bg-inset ${accepted && k === 0 ? "text-accent-text" : "opacity-70"}`}
            onClick={() => store.choose(n, k)}
          >
            {r === "" ? "(remove)" : r}
          </button>
        ))}
        <span className="ms-auto flex items-center gap-1">
          <button type="button" tabIndex={tab} className="rounded px-1 text-xs text-muted hover:bg-inset" onClick={() => store.ignore([n])}>
            Ignore
          </button>
          <button
            type="button"
            tabIndex={tab}
            aria-label="Stop showing this"
            title="Stop showing this (.)"
            className="rounded px-1 text-muted hover:bg-inset"
            onClick={() => store.setMenu(s.menuFor === n ? null : n)}
          >
            <EllipsisIcon size={14} />
          </button>
        </span>
      </div>
      {/* The checker's own words, in English. */}
      <div {...OUTSIDE_TEXT_PROPS} className={`truncate text-xs text-faint ${OUTSIDE_TEXT_CLASS}`} title={sug.message}>
        {sug.reason || sug.message}
      </div>
      {s.menuFor === n && (
        <div role="menu" className="mt-1 flex flex-col gap-1 rounded-md border border-hairline-strong bg-panel p-1 text-xs">
          {qualifiesForNeverFlag(sug.original) && (
            <button type="button" role="menuitem" tabIndex={tab} className="flex justify-between rounded px-2 py-1 text-start hover:bg-inset" onClick={() => void store.neverFlag(n)}>
              <span>
                Never flag “<OutsideText text={sug.original} />”
              </span>
              <kbd className="text-faint">N</kbd>
            </button>
          )}
          <button type="button" role="menuitem" tabIndex={tab} className="flex justify-between rounded px-2 py-1 text-start hover:bg-inset" onClick={() => void store.muteRule(n)}>
            <span>{`Turn off “${sug.rule_label}” suggestions`}</span>
            <kbd className="text-faint">T</kbd>
          </button>
        </div>
      )}
    </li>
  );
}

export function ReviewPanel({ text, onResult, keyboard = false, ref }: ReviewPanelProps) {
  const onResultRef = useRef(onResult);
  onResultRef.current = onResult;
  const [store] = useState(() => new PanelStore(commands, brand.defaults.writingMode, (t) => onResultRef.current(t)));
  const s = useSyncExternalStore(store.subscribe, store.getSnapshot);

  useImperativeHandle(ref, () => ({ menuOpen: store.menuOpen, dispatch: (a) => store.dispatch(a) }), [store]);

  useEffect(() => {
    void store.start();
    let cancelled = false;
    let stop: (() => void) | undefined;
    listen("cleanup-prefs-changed", (e) => store.prefsChanged(e.payload)).then(
      (un) => (cancelled ? un() : (stop = un)),
      () => {},
    );
    return () => {
      cancelled = true;
      stop?.();
    };
  }, [store]);
  useEffect(() => store.setText(text), [store, text]);

  const tab = keyboard ? -1 : undefined;
  const order = visibleOrder(s.suggestions, s.ignored);

  return (
    <div className="flex flex-col gap-3 text-sm" data-status={s.status}>
      <div role="radiogroup" aria-label="Writing mode" className="flex gap-1 self-start rounded-md border border-hairline-strong p-[2px]">
        {WRITING_MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            role="radio"
            tabIndex={tab}
            aria-checked={s.writingMode === m.mode}
            title={m.hint()}
            className={`rounded px-2 py-[2px] text-[11px] font-medium ${s.writingMode === m.mode ? "bg-background-ui text-on-accent-fill" : "text-muted"}`}
            onClick={() => void store.chooseMode(m.mode)}
          >
            {m.label()}
          </button>
        ))}
      </div>
      {s.status === "loading" && <p className="text-muted">Checking…</p>}
      {s.status === "error" && (
        <>
          <OutsideText as="div" className="whitespace-pre-wrap wrap-anywhere rounded-md border border-hairline bg-panel p-2" text={text} />
          <p className="flex items-center gap-2">
            <span className="text-red-500">Checking failed —</span>
            <button type="button" tabIndex={tab} className="underline" onClick={() => store.retry()}>
              Retry
            </button>
            <span className="text-faint">Your text is unchanged.</span>
          </p>
        </>
      )}
      {s.status === "ready" && s.suggestions.length === 0 && <p>No issues found — looks clean. ✓</p>}
      {s.status === "ready" && s.suggestions.length > 0 && (
        <>
          <MarkedText text={text} store={store} keyboard={keyboard} />
          {s.notice && (
            <div className="flex items-center gap-2 rounded-md bg-inset px-2 py-1 text-xs" role="status">
              <OutsideText className="flex-1" text={s.notice.message} />
              {s.notice.undo && (
                <button type="button" tabIndex={tab} className="underline" onClick={s.notice.undo}>
                  Undo
                </button>
              )}
              <button type="button" tabIndex={tab} aria-label="Dismiss" onClick={() => store.dismissNotice()}>
                ×
              </button>
            </div>
          )}
          {CATEGORY_ORDER.map((category) => {
            const rows = order.filter((i) => s.suggestions[i].category === category);
            if (rows.length === 0) return null;
            const acceptedCount = rows.filter((i) => s.accepted.has(i)).length;
            return (
              <section key={category} className="flex flex-col gap-1">
                <h3 className="flex items-center gap-2 text-[11px] font-semibold uppercase text-muted">
                  <span className={`size-2 rounded-full ${CATEGORY[category].dot}`} />
                  <span>{`${CATEGORY[category].label} · ${acceptedCount}/${rows.length} accepted`}</span>
                  {acceptedCount < rows.length && (
                    <button type="button" tabIndex={tab} className="ms-auto normal-case underline" onClick={() => store.acceptGroup(category)}>
                      Accept all
                    </button>
                  )}
                </h3>
                <ul className="flex flex-col gap-1">
                  {rows.map((i) => (
                    <SuggestionRow key={i} n={i} sug={s.suggestions[i]} store={store} keyboard={keyboard} />
                  ))}
                </ul>
              </section>
            );
          })}
        </>
      )}
    </div>
  );
}
