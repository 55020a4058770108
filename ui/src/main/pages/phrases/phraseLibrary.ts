// The phrase library's state for the whole page life: the listed phrases, the drafts being edited
// (kept while the user visits other sections), and the autosave that checks and saves each draft
// 600 ms after its last change. Saves of one draft never overlap: a change during a save leads to
// exactly one follow-up save.
import type { PhraseIssue, PhraseRecord, Result } from "../../../bindings";
import { EMPTY_DRAFT, NEW_DRAFT, draftOf, missingPart, sameDraft, valuesOf, type DraftKey, type PhraseDraft } from "./phraseModel";
import { ExternalStore } from "../../stores/externalStore";

export const AUTOSAVE_DELAY_MS = 600;
export const INVALID_PHRASE_ERROR = "phrase:invalid";

export type SaveState = "pending" | "saving" | "needsText" | "needsTrigger" | "invalid" | "failed";
export type SaveResult = { state: SaveState; error?: string };

export type PhraseCommands = {
  getPhrases(): Promise<Result<PhraseRecord[], string>>;
  checkPhrase(id: number | null, key: string, aliases: string[]): Promise<Result<PhraseIssue[], string>>;
  addPhrase(key: string, aliases: string[], expansion: string, title: string | null): Promise<Result<PhraseRecord, string>>;
  updatePhrase(id: number, key: string, aliases: string[], expansion: string, title: string | null): Promise<Result<PhraseRecord, string>>;
  deletePhrase(id: number): Promise<Result<null, string>>;
  setPhraseFavorite(id: number, favorite: boolean): Promise<Result<null, string>>;
};

export type LibraryState = {
  phrases: PhraseRecord[] | null;
  loadError: string | null;
  drafts: ReadonlyMap<DraftKey, PhraseDraft>;
  selection: DraftKey | null;
  results: ReadonlyMap<DraftKey, SaveResult>;
  issues: ReadonlyMap<DraftKey, PhraseIssue[]>;
};

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class PhraseLibrary extends ExternalStore<LibraryState> {
  private timers = new Map<DraftKey, ReturnType<typeof setTimeout>>();
  private saving = new Set<DraftKey>();
  private again = new Set<DraftKey>();

  constructor(private readonly commands: PhraseCommands) {
    super({ phrases: null, loadError: null, drafts: new Map(), selection: null, results: new Map(), issues: new Map() });
  }

  private withMap<K extends "drafts" | "results" | "issues">(name: K, edit: (m: Map<DraftKey, any>) => void) {
    const m = new Map(this.state[name] as Map<DraftKey, unknown>);
    edit(m);
    this.set({ [name]: m } as Partial<LibraryState>);
  }

  listed(key: DraftKey): PhraseRecord | undefined {
    return key === NEW_DRAFT ? undefined : this.state.phrases?.find((p) => String(p.id) === key);
  }
  has = (id: number) => this.state.phrases?.some((p) => p.id === id) ?? false;
  hasTimer = (key: DraftKey) => this.timers.has(key);

  setDraft(key: DraftKey, draft: PhraseDraft) {
    this.withMap("drafts", (m) => m.set(key, draft));
  }
  clearDraft(key: DraftKey) {
    if (this.state.drafts.has(key)) this.withMap("drafts", (m) => m.delete(key));
  }
  private setResult(key: DraftKey, result: SaveResult | null) {
    this.withMap("results", (m) => (result ? m.set(key, result) : m.delete(key)));
  }
  select(key: DraftKey | null) {
    this.set({ selection: key });
  }

  async reload() {
    try {
      const r = await this.commands.getPhrases();
      if (r.status === "error") return this.set({ loadError: r.error });
      this.dropUntouchedDrafts();
      this.set({ phrases: r.data, loadError: null });
    } catch (e) {
      this.set({ loadError: errorText(e) });
    }
  }

  // A draft that still equals its phrase as listed gives way to what the library now holds.
  private dropUntouchedDrafts() {
    for (const [key, draft] of this.state.drafts) {
      const record = this.listed(key);
      if (record && !this.timers.has(key) && !this.saving.has(key) && sameDraft(draft, draftOf(record))) this.clearDraft(key);
    }
  }

  schedule(key: DraftKey, delay = AUTOSAVE_DELAY_MS) {
    this.cancelTimer(key);
    this.setResult(key, { state: "pending" });
    this.timers.set(
      key,
      setTimeout(() => {
        this.timers.delete(key);
        void this.save(key);
      }, delay),
    );
  }

  private cancelTimer(key: DraftKey) {
    const t = this.timers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(key);
  }

  async save(key: DraftKey): Promise<void> {
    this.cancelTimer(key);
    const draft = this.state.drafts.get(key);
    if (!draft) return this.setResult(key, null);
    if (key !== NEW_DRAFT) {
      const record = this.listed(key);
      if (!record) return;
      if (sameDraft(draft, draftOf(record))) return this.setResult(key, null);
    }
    if (this.saving.has(key)) {
      this.again.add(key);
      return;
    }
    this.saving.add(key);
    this.setResult(key, { state: "saving" });
    try {
      await this.checkAndStore(key, draft);
    } catch (e) {
      this.setResult(key, { state: "failed", error: errorText(e) });
    } finally {
      this.saving.delete(key);
      if (this.again.delete(key)) await this.save(key);
    }
  }

  private async checkAndStore(key: DraftKey, draft: PhraseDraft) {
    const values = valuesOf(draft);
    const id = key === NEW_DRAFT ? null : Number(key);
    const check = await this.commands.checkPhrase(id, values.key, values.aliases);
    const issues = check.status === "ok" ? check.data : [];
    this.withMap("issues", (m) => m.set(key, issues));
    const missing = missingPart(draft);
    if (missing) return this.setResult(key, { state: missing === "text" ? "needsText" : "needsTrigger" });
    if (issues.some((i) => i.severity === "error")) return this.setResult(key, { state: "invalid" });
    const title = values.title === "" ? null : values.title;
    const answer = id === null ? await this.commands.addPhrase(values.key, values.aliases, values.expansion, title) : await this.commands.updatePhrase(id, values.key, values.aliases, values.expansion, title);
    if (answer.status === "error") return this.setResult(key, answer.error === INVALID_PHRASE_ERROR ? { state: "invalid" } : { state: "failed", error: answer.error });
    this.stored(key, draft, answer.data);
  }

  private stored(key: DraftKey, saved: PhraseDraft, record: PhraseRecord) {
    const list = this.state.phrases ?? [];
    const at = list.findIndex((p) => p.id === record.id);
    this.set({ phrases: at >= 0 ? list.map((p, i) => (i === at ? record : p)) : [...list, record] });
    const current = this.state.drafts.get(key);
    const typedMeanwhile = current !== undefined && !sameDraft(current, saved);
    if (key === NEW_DRAFT) {
      const newKey = String(record.id);
      this.promoteNew(newKey, current);
      this.setResult(NEW_DRAFT, null);
      const issues = this.state.issues.get(NEW_DRAFT);
      this.withMap("issues", (m) => {
        m.delete(NEW_DRAFT);
        if (issues) m.set(newKey, issues);
      });
      if (typedMeanwhile) this.schedule(newKey, 0);
      return;
    }
    this.setResult(key, null);
    if (typedMeanwhile) this.schedule(key, 0);
    else if (this.state.selection !== key) this.clearDraft(key);
  }

  private promoteNew(id: DraftKey, draft: PhraseDraft | undefined) {
    this.withMap("drafts", (m) => {
      m.delete(NEW_DRAFT);
      if (draft) m.set(id, draft);
    });
    if (this.state.selection === NEW_DRAFT) this.select(id);
  }

  editField(field: keyof PhraseDraft, value: string) {
    const key = this.state.selection;
    if (key === null) return;
    const record = this.listed(key);
    const base = this.state.drafts.get(key) ?? (record ? draftOf(record) : EMPTY_DRAFT);
    this.setDraft(key, { ...base, [field]: value });
    this.schedule(key);
  }

  forget(key: DraftKey) {
    this.cancelTimer(key);
    this.clearDraft(key);
    this.setResult(key, null);
    if (this.state.issues.has(key)) this.withMap("issues", (m) => m.delete(key));
  }

  leave(key: DraftKey) {
    const draft = this.state.drafts.get(key);
    if (key === NEW_DRAFT && draft && sameDraft(draft, EMPTY_DRAFT)) return this.forget(key);
    if (this.timers.has(key)) void this.save(key);
    const record = this.listed(key);
    const now = this.state.drafts.get(key);
    if (now && record && !this.saving.has(key) && sameDraft(now, draftOf(record))) this.clearDraft(key);
  }

  // Saves every draft still waiting for its timer (the page is going away).
  flush() {
    for (const key of [...this.timers.keys()]) void this.save(key);
  }

  async remove(id: number): Promise<string | null> {
    const r = await this.commands.deletePhrase(id);
    if (r.status === "error") return r.error;
    this.forget(String(id));
    this.set({ phrases: (this.state.phrases ?? []).filter((p) => p.id !== id) });
    return null;
  }

  async setFavorite(id: number, favorite: boolean): Promise<string | null> {
    const flip = (flag: boolean) => this.set({ phrases: (this.state.phrases ?? []).map((p) => (p.id === id ? { ...p, favorite: flag } : p)) });
    flip(favorite);
    const r = await this.commands.setPhraseFavorite(id, favorite);
    if (r.status === "ok") return null;
    flip(!favorite);
    return r.error;
  }
}
