// The dictionaries section: term packs switched on and off, and the user's own accepted words, so
// that valid vocabulary is not flagged as a misspelling.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type DictionaryPackInfo } from "../../../bindings";
import { notify } from "../../toasts";
import { BUTTON, PageFrame, Section, ToggleRow } from "../PageFrame";
import { CloseIcon } from "../../icons";
import { isolate, OUTSIDE_TEXT_PROPS, OutsideText } from "../../../outsideText";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Packs() {
  const { t } = useTranslation();
  const [packs, setPacks] = useState<DictionaryPackInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [reloading, setReloading] = useState(false);
  useEffect(() => {
    commands.getDictionaryPacks().then(setPacks, () => setPacks([])).finally(() => setLoading(false));
  }, []);
  const mark = (id: string, on: boolean) => setBusy((b) => { const n = new Set(b); if (on) n.add(id); else n.delete(id); return n; });
  const show = (id: string, enabled: boolean) => setPacks((list) => list.map((p) => (p.id === id ? { ...p, enabled } : p)));
  async function toggle(pack: DictionaryPackInfo, enabled: boolean) {
    mark(pack.id, true);
    show(pack.id, enabled);
    let failure: string | null = null;
    try {
      const r = await commands.setDictionaryPackEnabled(pack.id, enabled);
      if (r.status === "error") failure = r.error;
    } catch (e) {
      failure = errorText(e);
    }
    if (failure !== null) {
      show(pack.id, pack.enabled);
      notify.error({ title: t("errors.settingNotSaved"), description: isolate(failure) });
    }
    mark(pack.id, false);
  }
  async function reload() {
    setReloading(true);
    await commands.reloadDictionaryPacks().then(setPacks, () => {});
    setReloading(false);
  }
  return (
    <Section title={t("settings.dictionaries.group")} description={t("settings.dictionaries.description")}>
      {loading ? <p className="text-muted">{t("settings.dictionaries.loading")}</p> : packs.length === 0 ? <p className="text-muted">{t("settings.dictionaries.empty")}</p> : packs.map((p) => <ToggleRow key={p.id} label={p.label} description={t("settings.dictionaries.termCount", { count: p.term_count })} checked={p.enabled} busy={busy.has(p.id)} onChange={(v) => void toggle(p, v)} />)}
      <div className="flex gap-2">
        <button type="button" className={BUTTON.secondary} onClick={() => void commands.openDictionariesFolder().catch(() => {})}>
          {t("settings.dictionaries.openFolder")}
        </button>
        <button type="button" className={BUTTON.secondary} disabled={reloading} onClick={() => void reload()}>
          {reloading ? t("settings.dictionaries.reloading") : t("settings.dictionaries.reload")}
        </button>
      </div>
      <p className="text-[12px] text-muted">{t("settings.dictionaries.hint")}</p>
    </Section>
  );
}

function MyWords() {
  const { t } = useTranslation();
  const [words, setWords] = useState<string[]>([]);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    commands.getCustomDictionaryWords().then(setWords, () => {});
  }, []);
  async function add() {
    const word = input.trim();
    if (word === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const r = await commands.addCustomDictionaryWord(word);
      if (r.status === "ok") {
        setWords(r.data);
        setInput("");
      } else setError(r.error);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  }
  async function remove(word: string) {
    setBusy(true);
    setWords((w) => w.filter((x) => x !== word));
    try {
      const r = await commands.removeCustomDictionaryWord(word);
      if (r.status === "ok") setWords(r.data);
      else await commands.getCustomDictionaryWords().then(setWords, () => {});
    } catch {
      await commands.getCustomDictionaryWords().then(setWords, () => {});
    }
    setBusy(false);
  }
  return (
    <Section title={t("settings.customDict.group")} description={t("settings.customDict.description")}>
      <div className="flex gap-2">
        <input {...OUTSIDE_TEXT_PROPS} aria-label={t("settings.customDict.placeholder")} placeholder={t("settings.customDict.placeholder")} value={input} disabled={busy} onChange={(e) => { setInput(e.target.value); setError(null); }} onKeyDown={(e) => e.key === "Enter" && void add()} className="max-w-[16rem] flex-1 rounded-md border border-divider bg-background px-2 py-1 text-[13px]" />
        <button type="button" className={BUTTON.primary} disabled={busy || input.trim() === ""} onClick={() => void add()}>
          {t("settings.customDict.add")}
        </button>
      </div>
      {error !== null ? <p role="alert" className="text-[12px] text-red-600"><OutsideText text={error} /></p> : null}
      {words.length === 0 ? (
        <p className="text-[12px] text-muted">{t("settings.customDict.empty")}</p>
      ) : (
        <div className="flex flex-wrap gap-1">
          {words.map((w) => (
            <button key={w} type="button" aria-label={t("settings.customDict.remove", { word: w })} disabled={busy} onClick={() => void remove(w)} className="inline-flex items-center gap-1 rounded-full border border-divider px-2 py-0.5 text-[12px]">
              {w} <CloseIcon size={11} />
            </button>
          ))}
        </div>
      )}
    </Section>
  );
}

export function DictionariesPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  return (
    <PageFrame title={t("settings.pages.dictionaries.title")} subtitle={t("settings.pages.dictionaries.subtitle")}>
      <Packs />
      <MyWords />
    </PageFrame>
  );
}
