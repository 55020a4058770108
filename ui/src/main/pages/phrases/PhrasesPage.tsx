// The phrases section: the searchable library on the left, the editor of the selected phrase on the
// right, then the typed-trigger and jump-field settings. There is no save button: drafts save
// themselves (PhraseLibrary).
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { commands, type PhraseRecord } from "../../../bindings";
import { brand } from "../../../brand/brand";
import { listen } from "../../../shell";
import { BUTTON, Dialog, PageFrame, Section, ToggleRow } from "../PageFrame";
import { bindingKeys, usePageEnv } from "../pageEnv";
import { pickPhrasePackFile } from "./importStore";
import { JumpFieldSettings } from "./JumpFieldSettings";
import { PhraseEditor } from "./PhraseEditor";
import { PhraseList, phraseRowId } from "./PhraseList";
import { PhraseLibrary } from "./phraseLibrary";
import { EMPTY_DRAFT, NEW_DRAFT, draftOf, favouritesFirst, labelOf, matchesQuery, neighbourAfterDelete, sameDraft, triggerOf, type DraftKey } from "./phraseModel";
import { isolate, OUTSIDE_TEXT_PROPS } from "../../../outsideText";
import { osContext } from "../../../i18n";

// One library per page life, so drafts survive visits to other sections.
export const phraseLibrary = new PhraseLibrary(commands);

const nextFrame = (f: () => void) => requestAnimationFrame(() => f());

export function PhrasesPage({ library = phraseLibrary }: { active?: boolean; library?: PhraseLibrary }) {
  const { t, i18n } = useTranslation();
  const env = usePageEnv();
  const state = useSyncExternalStore(library.subscribe, library.getSnapshot);
  const [query, setQuery] = useState("");
  const [editorGeneration, setEditorGeneration] = useState(0);
  const [deleting, setDeleting] = useState<DraftKey | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  // A delete took the phrase whose editor opened the dialog: the focus goes to the list instead.
  const deleted = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const emptyStart = useRef<HTMLButtonElement>(null);
  const typeInput = useRef<HTMLInputElement>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  // The editor takes the focus once it shows the phrase chosen from the list by keyboard.
  const focusEditor = useRef(false);
  const typedGroup = useRef<HTMLElement>(null);
  const fieldsGroup = useRef<HTMLElement>(null);
  const phrases = state.phrases;
  const ordered = useMemo(() => favouritesFirst(phrases ?? []), [phrases]);
  const shown = useMemo(() => ordered.filter((p) => matchesQuery(p, query, i18n.language)), [ordered, query, i18n.language]);
  const newDraft = state.drafts.get(NEW_DRAFT);
  const selection = state.selection;

  useEffect(() => {
    void library.reload();
    const gone = listen("phrases-changed", () => void library.reload());
    return () => {
      void gone.then((off) => off());
      library.flush();
    };
  }, [library]);

  const recreateEditor = () => setEditorGeneration((g) => g + 1);
  const select = useCallback(
    (key: DraftKey | null) => {
      const current = library.getSnapshot().selection;
      if (current !== null && current !== key) {
        library.leave(current);
        recreateEditor();
      }
      library.select(key);
      if (key !== null && key !== NEW_DRAFT) nextFrame(() => document.getElementById(phraseRowId(key))?.scrollIntoView({ block: "nearest" }));
    },
    [library],
  );
  const open = useCallback(
    (key: DraftKey, byKeyboard: boolean) => {
      if (byKeyboard && library.getSnapshot().selection === key) return titleInput.current?.focus();
      focusEditor.current = byKeyboard;
      select(key);
    },
    [library, select],
  );
  useEffect(() => {
    if (!focusEditor.current) return;
    focusEditor.current = false;
    titleInput.current?.focus();
  });
  const startNew = useCallback(() => {
    if (!library.getSnapshot().drafts.has(NEW_DRAFT)) library.setDraft(NEW_DRAFT, EMPTY_DRAFT);
    select(NEW_DRAFT);
    setQuery("");
    nextFrame(() => typeInput.current?.focus());
  }, [library, select]);

  // An open request from another page, once the list is known.
  const [requestPending, setRequestPending] = useState(true);
  useEffect(() => {
    if (phrases === null || !requestPending) return;
    setRequestPending(false);
    const request = env.takePhraseOpenRequest();
    if (request?.kind === "new") startNew();
    else if (request?.kind === "edit" && library.has(request.id)) {
      setQuery("");
      select(String(request.id));
    }
  }, [phrases, requestPending, env, library, select, startNew]);

  // Keep the selection on something that exists.
  useEffect(() => {
    if (phrases === null || requestPending) return;
    const valid = selection === NEW_DRAFT ? newDraft !== undefined : selection !== null && phrases.some((p) => String(p.id) === selection);
    if (valid) return;
    if (selection !== null && selection !== NEW_DRAFT) library.forget(selection);
    library.select(ordered[0] ? String(ordered[0].id) : newDraft ? NEW_DRAFT : null);
    recreateEditor();
  }, [phrases, selection, newDraft, ordered, library, requestPending]);

  const unsaved = (p: PhraseRecord) => {
    const d = state.drafts.get(String(p.id));
    return d !== undefined && !sameDraft(d, draftOf(p));
  };
  const toggleFavorite = async (p: PhraseRecord) => {
    const error = await library.setFavorite(p.id, !p.favorite);
    if (error !== null) env.notifyError(t("phrases.library.favoriteFailed", { error: isolate(error) }));
  };
  const selectedRecord = selection && selection !== NEW_DRAFT ? phrases?.find((p) => String(p.id) === selection) : undefined;
  const nameOf = (key: DraftKey) => {
    const r = phrases?.find((p) => String(p.id) === key);
    return r ? triggerOf(r) || labelOf(r) : "";
  };

  async function confirmDelete() {
    if (deleting === null) return;
    // Taken from the rows as the user saw them when they asked for the delete: once the phrase is
    // gone from the library, the page has already moved a selection that no longer exists.
    const neighbour = neighbourAfterDelete(shown, deleting);
    const wasSelected = library.getSnapshot().selection === deleting;
    if (deleting === NEW_DRAFT) library.forget(NEW_DRAFT);
    else {
      const error = await library.remove(Number(deleting));
      if (error !== null) return setDeleteError(t("phrases.delete.failed", { error: isolate(error) }));
    }
    deleted.current = true;
    setDeleting(null);
    setDeleteError(null);
    if (wasSelected) {
      const other = neighbour ?? favouritesFirst(library.getSnapshot().phrases ?? []).find((p) => String(p.id) !== deleting);
      library.select(other ? String(other.id) : null);
      recreateEditor();
    }
  }

  // After a delete: the row of the phrase now selected (the next shown one, else the one before),
  // else the list's tab stop, else the search box of a list that shows no row now, else the first
  // control of the empty library.
  const focusAfterDelete = () => {
    if (!deleted.current) return null;
    deleted.current = false;
    const selected = library.getSnapshot().selection;
    const row = selected ? list.current?.querySelector<HTMLElement>(`#${CSS.escape(phraseRowId(selected))} [data-row-index]`) : null;
    return row ?? list.current?.querySelector<HTMLElement>('[data-row-index][tabindex="0"]') ?? search.current ?? emptyStart.current;
  };

  const focusGroup = (el: HTMLElement | null) => {
    el?.scrollIntoView({ behavior: "smooth", block: "start" });
    el?.focus({ preventScroll: true });
  };
  const browse = () => env.openUrl(brand.urls.phraseSite);
  const importLink = (
    <button type="button" className={BUTTON.link} onClick={() => void pickPhrasePackFile(t)}>
      {t("phrases.library.import")}
    </button>
  );
  const browseLink = (
    <button type="button" className={BUTTON.link} onClick={browse}>
      {t("phrases.library.browse")}
    </button>
  );
  const draft = selection === null ? null : (state.drafts.get(selection) ?? (selectedRecord ? draftOf(selectedRecord) : null));
  const empty = phrases !== null && phrases.length === 0 && !newDraft;

  return (
    <PageFrame
      title={t("phrases.title")}
      subtitle={t("phrases.subtitle")}
      action={
        <button type="button" className={BUTTON.primary} onClick={startNew}>
          + {t("phrases.new")}
        </button>
      }
    >
      {state.loadError !== null ? <p role="alert" className="text-red-600">{t("phrases.loadFailed", { error: isolate(state.loadError) })}</p> : null}
      {phrases === null && state.loadError === null ? <p className="text-muted">{t("phrases.loading")}</p> : null}
      {empty ? (
        <div className="flex flex-col items-start gap-2 rounded-lg border border-divider p-4">
          <h2 className="font-[610]">{t("phrases.empty.title")}</h2>
          <p className="text-muted">{t("phrases.empty.body")}</p>
          <button ref={emptyStart} type="button" className={BUTTON.primary} onClick={startNew}>
            {t("phrases.empty.new")}
          </button>
          <button type="button" className={BUTTON.link} onClick={() => void pickPhrasePackFile(t)}>
            {t("phrases.empty.import")}
          </button>
          {browseLink}
        </div>
      ) : phrases !== null ? (
        <div className="flex min-h-[440px] rounded-lg border border-divider min-[1000px]:min-h-[585px]">
          <div ref={list} className="flex w-[162px] shrink-0 flex-col gap-2 border-e border-divider p-2 min-[1000px]:w-[230px]">
            <input
              {...OUTSIDE_TEXT_PROPS}
              ref={search}
              type="search"
              value={query}
              placeholder={t("phrases.search.placeholder")}
              aria-label={t("phrases.search.label")}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => e.key === "Escape" && query !== "" && setQuery("")}
              className="rounded-md border border-divider bg-background px-2 py-1 text-[13px]"
            />
            <div className="flex justify-between text-[11px] text-muted">
              <span>{t("phrases.library.label")}</span>
              <span aria-live="polite">{query.trim() ? t("phrases.library.filtered", { shown: shown.length, count: ordered.length }) : t("phrases.library.count", { count: ordered.length })}</span>
            </div>
            <PhraseList newDraft={newDraft} phrases={shown} selection={selection} unsaved={unsaved} onOpen={open} onFavorite={(p) => void toggleFavorite(p)} />
            {query.trim() && shown.length === 0 ? <p className="text-[12px] text-muted">{t("phrases.library.noMatch", { query: query.trim() })}</p> : null}
            <div className="flex flex-col items-start gap-1">
              {importLink}
              {browseLink}
            </div>
          </div>
          <div className="min-w-0 flex-1">
            {selection !== null && draft ? (
              <PhraseEditor
                key={`${selection}-${editorGeneration}`}
                isNew={selection === NEW_DRAFT}
                draft={draft}
                result={state.results.get(selection)}
                issues={state.issues.get(selection) ?? []}
                nextFieldKeys={bindingKeys(env.settings, "next_field")}
                spokenNext={(env.settings?.field_next_commands as string[] | undefined)?.[0] ?? null}
                typedTriggersOff={env.settings !== null && env.settings.experimental_typed_expander !== true}
                onChange={(field, value) => library.editField(field, value)}
                onDelete={() => {
                  setDeleteError(null);
                  setDeleting(selection);
                }}
                onEditFieldNav={() => focusGroup(fieldsGroup.current)}
                onTypedTriggers={() => focusGroup(typedGroup.current)}
                typeInput={typeInput}
                titleInput={titleInput}
              />
            ) : null}
          </div>
        </div>
      ) : null}
      <div className="flex flex-col">
        <Section ref={typedGroup} tabIndex={-1} title={t("phrases.settings.typed")}>
          <ToggleRow
            label={`Typed text expander (${brand.name})`}
            description={t("phrases.settings.typedExpander.description", osContext())}
            checked={env.settings?.experimental_typed_expander === true}
            busy={env.isBusy("experimental_typed_expander")}
            onChange={(v) => env.setSetting("experimental_typed_expander", v)}
          />
          {env.settings?.experimental_typed_expander === true ? (
            <ToggleRow
              label={`Play a ding on expansion (${brand.name})`}
              description="Play a short confirmation sound each time the typed expander replaces a trigger. Uses your selected output device and feedback volume."
              checked={env.settings.typed_expander_sound !== false}
              busy={env.isBusy("typed_expander_sound")}
              onChange={(v) => env.setSetting("typed_expander_sound", v)}
            />
          ) : null}
        </Section>
        <JumpFieldSettings ref={fieldsGroup} />
      </div>
      <Dialog
        open={deleting !== null}
        title={deleting === NEW_DRAFT ? t("phrases.delete.titleNew") : t("phrases.delete.title", { name: deleting ? isolate(nameOf(deleting)) : "" })}
        description={t(deleting === NEW_DRAFT ? "phrases.delete.bodyNew" : "phrases.delete.body")}
        closeLabel={t("phrases.delete.close")}
        onClose={() => setDeleting(null)}
        returnFocus={focusAfterDelete}
        footer={
          <>
            <button type="button" autoFocus className={BUTTON.secondary} onClick={() => setDeleting(null)}>
              {t("phrases.delete.cancel")}
            </button>
            <button type="button" className={BUTTON.danger} onClick={() => void confirmDelete()}>
              {t(deleting === NEW_DRAFT ? "phrases.delete.confirmNew" : "phrases.delete.confirm")}
            </button>
          </>
        }
      >
        {deleteError ? <p role="alert" className="text-red-600">{deleteError}</p> : null}
      </Dialog>
    </PageFrame>
  );
}
