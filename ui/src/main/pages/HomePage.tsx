// The home section: whether dictation is ready, the shortcut, the most used phrases, the latest
// dictation (hidden until asked for), this week's counts and the microphone. It only reads.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { events, type HistoryEntry, type PhraseRecord, type PhraseUsage, type UsageSummary } from "../../bindings";
import { BrandMark } from "../../brand/BrandMark";
import { Keys } from "../../keys/Keys";
import { splitBindingKeys } from "../../keys/keys";
import { listen } from "../../shell";
import { Button, LinkButton, SettingsPage } from "../controls/controls";
import { AlertCircleIcon, ChevronDownIcon, LoaderIcon, MinimizeIcon, PlusIcon, ShieldIcon } from "../icons";
import { useShellNavigation } from "../navigation";
import { phraseOpenRequest } from "../phraseOpenRequest";
import { readForHome } from "./homeReads";
import { useSpeechStatus } from "../status/speechStatus";
import { useSettings } from "../stores/settingsStore";
import { heroFor, historySavingOff, homePhrases, microphoneName, relativeTimeParts, usageCountingOn, weekFigures } from "./homeModel";
import { isolate, OutsideText, tooltipText } from "../../outsideText";
import { ElementText } from "../../ElementText";
import { osContext } from "../../i18n";
import { useScrollRegion } from "../controls/scrollRegion";

const HISTORY_REREAD_MS = 400;
const USAGE_REREAD_MS = 300;

// Reads on mount and again a short while after the last of a burst of events; a read that a newer
// one overtook is dropped.
function useDebouncedRead(enabled: boolean, subscribe: (again: () => void) => Promise<() => void>, read: () => Promise<void>, delay: number) {
  const readRef = useRef(read);
  readRef.current = read;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stop: (() => void) | undefined;
    let gone = false;
    void readRef.current();
    void subscribe(() => {
      clearTimeout(timer);
      timer = setTimeout(() => void readRef.current(), delay);
    }).then((u) => {
      if (gone) u();
      else stop = u;
    });
    return () => {
      gone = true;
      clearTimeout(timer);
      stop?.();
    };
  }, [enabled]);
}

function useLatestDictation() {
  const [entry, setEntry] = useState<HistoryEntry | null>(null);
  const [loaded, setLoaded] = useState(false);
  const request = useRef(0);
  useDebouncedRead(
    true,
    (again) => events.historyUpdatePayload.listen(again),
    async () => {
      const mine = ++request.current;
      try {
        const r = await readForHome("latest");
        if (mine !== request.current) return;
        if (r.status === "ok") setEntry(r.data.entries[0] ?? null);
        else console.error("Home: failed to read history:", r.error);
      } catch (error) {
        if (mine === request.current) console.error("Home: failed to read history:", error);
      }
      if (mine === request.current) setLoaded(true);
    },
    HISTORY_REREAD_MS,
  );
  return { entry, loaded };
}

function useUsage(on: boolean) {
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [phraseUsage, setPhraseUsage] = useState<PhraseUsage[] | null>(null);
  const request = useRef(0);
  useDebouncedRead(
    on,
    (again) => listen("usage-changed", again),
    async () => {
      const mine = ++request.current;
      try {
        const [s, p] = await readForHome("usage");
        if (mine !== request.current) return;
        setSummary(s.status === "ok" ? s.data : null);
        setPhraseUsage(p.status === "ok" ? p.data : null);
      } catch (error) {
        if (mine !== request.current) return;
        console.error("Home: failed to read usage counts:", error);
        setSummary(null);
        setPhraseUsage(null);
      }
    },
    USAGE_REREAD_MS,
  );
  return on ? { summary, phraseUsage } : { summary: null, phraseUsage: null };
}

function usePhrases() {
  const [phrases, setPhrases] = useState<PhraseRecord[] | null>(null);
  const [failed, setFailed] = useState(false);
  useDebouncedRead(
    true,
    (again) => listen("phrases-changed", again),
    async () => {
      try {
        const r = await readForHome("phrases");
        if (r.status === "ok") {
          setPhrases(r.data);
          setFailed(false);
        } else {
          console.error("Home: failed to read phrases:", r.error);
          setFailed(true);
        }
      } catch (error) {
        console.error("Home: failed to read phrases:", error);
        setFailed(true);
      }
    },
    0,
  );
  return { phrases, failed };
}

export function HomePage(_props: { active?: boolean }) {
  const { t, i18n } = useTranslation();
  const nav = useShellNavigation();
  const { settings, audioDevices } = useSettings();
  const status = useSpeechStatus();
  const keys = splitBindingKeys(settings?.bindings?.transcribe?.current_binding);
  const hero = heroFor(status.kind, keys.length > 0);
  const { phrases, failed } = usePhrases();
  const counting = usageCountingOn(settings);
  const { summary, phraseUsage } = useUsage(counting);
  const { entry, loaded } = useLatestDictation();
  const [revealed, setRevealed] = useState(false);
  const latestScroll = useScrollRegion<HTMLElement>();
  const week = weekFigures(summary);
  const savingOff = historySavingOff(settings);
  const language = i18n.resolvedLanguage ?? "en";
  const rows = phrases ? homePhrases(phrases, phraseUsage) : [];
  const openPhrase = (request: Parameters<typeof phraseOpenRequest.request>[0]) => {
    phraseOpenRequest.request(request);
    nav.navigate("phrases");
  };
  const mic = microphoneName(settings, audioDevices);

  return (
    <SettingsPage
      title={t(hero.titleKey)}
      subtitle={t("home.subtitle")}
      action={
        <LinkButton leading={<MinimizeIcon size={12} />} title={t("home.keepOnScreenHint")} onClick={nav.enterCompact}>
          {t("home.keepOnScreen")}
        </LinkButton>
      }
    >
      <section aria-live="polite" aria-labelledby="home-hero-title" data-hero-tone={hero.tone} className="flex items-center gap-4 rounded-xl border border-hero-border bg-hero p-4 text-hero-text">
        <div className="shrink-0">{hero.tone === "error" ? <AlertCircleIcon size={28} className="text-hero-error" /> : <BrandMark width={28} className="text-hero-mark" />}</div>
        <div className="min-w-0 flex-1">
          <h2 id="home-hero-title" className="font-semibold">
            {t(hero.heroTitleKey)}
          </h2>
          <p className="text-[13px] text-hero-muted">{t(hero.bodyKey, osContext())}</p>
          {hero.tone !== "ready" ? (
            <p className={`mt-1 flex items-center gap-1 text-[12px] ${hero.tone === "error" ? "text-hero-error" : "text-hero-warn"}`} title={status.modelName ? tooltipText(t("speechStatus.tooltip", { model: isolate(status.modelName), state: t(status.labelKey, { percent: status.percent ?? 0 }) })) : undefined}>
              {hero.tone === "busy" ? <LoaderIcon size={12} className="animate-spin motion-reduce:animate-none" /> : <AlertCircleIcon size={12} />}
              {t(status.labelKey, { percent: status.percent ?? 0 })}
            </p>
          ) : null}
          {hero.progress ? (
            <div role="progressbar" aria-label={t("home.hero.downloading.progressLabel")} aria-valuemin={0} aria-valuemax={100} aria-valuenow={status.percent ?? 0} className="mt-2 h-1.5 max-w-[340px] overflow-hidden rounded-full bg-hero-track">
              <div className="h-full bg-hero-accent" style={{ width: `${status.percent ?? 0}%` }} />
            </div>
          ) : null}
          {hero.action === "setShortcut" ? (
            <LinkButton hero onClick={() => nav.navigate("general")} className="mt-1">
              {t("home.hero.setShortcut")}
            </LinkButton>
          ) : null}
        </div>
        {hero.showsShortcut ? <Keys keys={keys} size="hero" tone="light" tray /> : null}
        {hero.action === "fix" ? <Button onClick={nav.openSpeechSettings}>{t("home.hero.fix")}</Button> : null}
      </section>

      <div className="flex flex-col gap-6 min-[1000px]:grid min-[1000px]:grid-cols-[56fr_44fr]">
        <section aria-labelledby="home-phrases" className="min-w-0">
          <div className="flex items-center justify-between">
            <h2 id="home-phrases" className="font-semibold">
              {t("home.phrases.title")}
              {phrases ? <span className="ms-1.5 text-muted">{phrases.length}</span> : null}
            </h2>
            <LinkButton onClick={() => nav.navigate("phrases")}>{t("home.phrases.openLibrary")}</LinkButton>
          </div>
          {failed ? (
            <p className="mt-2 text-[13px] text-muted">{t("home.phrases.error")}</p>
          ) : phrases && phrases.length === 0 ? (
            <p className="mt-2 text-[13px] text-muted">{t("home.phrases.empty")}</p>
          ) : (
            <ul className="mt-2 flex flex-col">
              {rows.map((row, i) => {
                const trigger = row.spoken ? `“${row.trigger}”` : row.trigger;
                return (
                  <li key={row.id} className={i >= 3 ? "hidden min-[1000px]:block" : undefined}>
                    <button type="button" aria-label={t("home.phrases.openRow", { trigger, label: row.label })} onClick={() => openPhrase({ kind: "edit", id: row.id })} className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-start text-[13px] hover:bg-inset">
                      <OutsideText className="name-line w-28 shrink-0 font-mono text-accent-text" text={trigger} />
                      <OutsideText className="name-line" text={row.label} />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <div className="mt-2 flex gap-3">
            <LinkButton leading={<PlusIcon size={12} />} onClick={() => openPhrase({ kind: "new" })}>
              {t("home.phrases.new")}
            </LinkButton>
          </div>
        </section>

        <div className={week ? "grid grid-cols-[1.2fr_1fr] gap-6 min-[1000px]:flex min-[1000px]:flex-col" : "flex flex-col gap-6"}>
          <section aria-labelledby="home-recent" className="min-w-0">
            <div className="flex items-center justify-between">
              <h2 id="home-recent" className="font-semibold">
                {t("home.recent.title")}
              </h2>
              {savingOff ? null : <LinkButton onClick={() => nav.navigate("history")}>{t("home.recent.viewHistory")}</LinkButton>}
            </div>
            {savingOff ? (
              <p className="mt-2 text-[13px] text-muted">{t("home.recent.savingOff", osContext())}</p>
            ) : !loaded ? null : entry === null ? (
              <p className="mt-2 text-[13px] text-muted">{t("home.recent.empty")}</p>
            ) : (
              <div className="mt-2">
                <button type="button" aria-expanded={revealed} onClick={() => setRevealed(!revealed)} className="flex w-full items-center gap-1 text-start text-[13px]">
                  <ChevronDownIcon size={12} className={revealed ? "" : "-rotate-90 rtl:rotate-90"} />
                  <span className="font-medium">{t("home.recent.latest")}</span>
                  <span className="text-muted">{relativeText(entry.timestamp, language, t)}</span>
                  {revealed ? null : <span className="text-muted"> · {t("home.recent.hidden")}</span>}
                  <span className="sr-only">{t(revealed ? "home.recent.hide" : "home.recent.reveal")}</span>
                </button>
                {revealed ? entry.transcription_text.trim() ? <OutsideText as="div" ref={latestScroll} className="mt-1 max-h-[112px] overflow-y-auto rounded-md bg-inset p-2 text-[13px] whitespace-pre-wrap" text={entry.transcription_text} /> : <div className="mt-1 rounded-md bg-inset p-2 text-[13px]">{t("home.recent.noText")}</div> : null}
                <p className="mt-1 text-[12px] text-muted">{t("home.recent.storedHere", osContext())}</p>
              </div>
            )}
          </section>
          {week ? (
            <section aria-labelledby="home-week" className="min-w-0">
              <h2 id="home-week" className="font-semibold">
                {t("home.week.title")}
              </h2>
              <dl className="mt-2 grid grid-cols-3 gap-2">
                {(
                  [
                    ["words", week.words],
                    ["phrases", week.phrases],
                    ["dictations", week.dictations],
                  ] as const
                ).map(([name, count]) => (
                  <div key={name}>
                    <dd className="text-lg font-semibold tabular-nums">{new Intl.NumberFormat(language).format(count)}</dd>
                    <dt className="text-[12px] text-muted">{t(`home.week.${name}`, { count })}</dt>
                  </div>
                ))}
              </dl>
              <p className="mt-1 text-[12px] text-muted">
                {week.since ? t("home.week.since", { ...osContext(), date: new Intl.DateTimeFormat(language, { month: "short", day: "numeric" }).format(localDate(week.since)) }) : t("home.week.source", osContext())}
              </p>
            </section>
          ) : null}
        </div>
      </div>

      <footer className="hidden items-center justify-between border-t border-hairline pt-3 text-[12px] text-muted min-[1000px]:flex">
        <span className="flex items-center gap-1.5">
          <ShieldIcon size={12} />
          {t("home.foot.onDevice", osContext())}
        </span>
        <span><ElementText i18nKey="home.foot.microphone" values={{ name: mic ? <OutsideText text={mic} /> : t("home.foot.micDefault") }} /></span>
      </footer>
    </SettingsPage>
  );
}

function localDate(ymd: string): Date {
  const [y, m, d] = ymd.split("-").map(Number);
  return new Date(y, (m ?? 1) - 1, d ?? 1);
}

function relativeText(timestamp: number, language: string, t: (k: string, o?: Record<string, unknown>) => string) {
  const parts = relativeTimeParts(timestamp, new Date(), language);
  return t(`home.recent.${parts.key}`, { time: parts.time, date: parts.date });
}
