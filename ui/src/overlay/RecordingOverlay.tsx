// The recording overlay: a small card drawn for the native side's dictation events.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands, events } from "../bindings";
import { BrandLockup } from "../brand/BrandLockup";
import { BrandMark } from "../brand/BrandMark";
import { ElementText } from "../ElementText";
import { formatElapsed } from "../elapsedTime";
import { syncLanguageFromSettings } from "../i18n";
import { languageDirection } from "../languages";
import { Keys } from "../keys/Keys";
import { listen, type UnlistenFn } from "../shell";
import { emit } from "../shell/commands/emit";
import { hideWindow } from "../shell/commands/hideWindow";
import { OutsideText, OUTSIDE_TEXT_CLASS, OUTSIDE_TEXT_PROPS, tooltipText } from "../outsideText";
import { useDrawnArea } from "../shell/drawnArea";
import { OverlayStore, type OverlaySnapshot } from "./overlayStore";
import {
  COMPACT_WAVE,
  LIVE_WAVE,
  MAIN_SECTION_FOR_MIC,
  OPEN_SECTION_EVENT,
  STICK_DISTANCE_PX,
  barHeight,
  clipLiveText,
  finishHintKey,
  hintTextKey,
  hintTextValues,
  mirrorLevels,
  overlayErrorInfo,
  overlayStatus,
  type Hint,
  type Tone,
} from "./overlayView";

export function createOverlayStore(): OverlayStore {
  return new OverlayStore({
    syncLanguage: () => syncLanguageFromSettings(),
    async readSettings() {
      const r = await commands.getAppSettings();
      return r.status === "ok" ? r.data : null;
    },
  });
}

// Registers the overlay's listeners; the returned function removes them, also when registration
// is still under way.
export function listenToOverlayEvents(store: OverlayStore): () => void {
  let cancelled = false;
  const stops: UnlistenFn[] = [];
  const keep = (p: Promise<UnlistenFn>) =>
    p.then(
      (stop) => (cancelled ? stop() : stops.push(stop)),
      () => {},
    );
  keep(listen("show-overlay", (e) => void store.show(e.payload)));
  keep(listen("hide-overlay", () => store.hide()));
  keep(listen("overlay-hint", (e) => store.hintReceived(e.payload)));
  keep(listen("mic-level", (e) => store.micLevel(e.payload)));
  keep(events.streamTextEvent.listen((e) => store.streamText(e.payload)));
  keep(events.streamPhaseEvent.listen((e) => store.streamPhase(e.payload)));
  keep(listen("phrase-inserted", (e) => store.phraseInserted(e.payload)));
  keep(listen("overlay-error", (e) => store.overlayError(e.payload)));
  return () => {
    cancelled = true;
    stops.splice(0).forEach((stop) => stop());
  };
}

// Clicks on the overlay never move the keyboard focus.
const keepFocus = (e: MouseEvent) => e.preventDefault();

function CloseButton({ title, onClick }: { title: string; onClick: () => void }) {
  return (
    <button type="button" className="ov-close" title={tooltipText(title)} aria-label={title} tabIndex={-1} onMouseDown={keepFocus} onClick={onClick}>
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
        <path d="M4.5 4.5L11.5 11.5M11.5 4.5L4.5 11.5" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" fill="none" />
      </svg>
    </button>
  );
}

function CardHead({ label, tone, closeTitle, onClose }: { label: string; tone: Tone; closeTitle: string; onClose: () => void }) {
  return (
    <div className="ov-head">
      <BrandLockup size={17} markClassName="ov-mark" nameClassName="ov-name" />
      <span className={`ov-status ov-tone-${tone}`}>{label}</span>
      <CloseButton title={closeTitle} onClick={onClose} />
    </div>
  );
}

function Wave({ levels, shape, idle }: { levels: number[]; shape: { count: number; min: number; max: number }; idle: boolean }) {
  const bars = idle ? new Array<number>(shape.count).fill(0) : mirrorLevels(levels, shape.count);
  return (
    <div className={`ov-wave${idle ? " ov-wave-idle" : ""}`} style={{ height: shape.max }} aria-hidden="true">
      {bars.map((v, i) => (
        <span key={i} className="ov-bar" style={{ height: idle ? shape.min : barHeight(v, shape.min, shape.max) }} />
      ))}
    </div>
  );
}

const Spinner = () => <span className="ov-spinner" aria-hidden="true" />;

const cancelDictation = () => void commands.cancelOperation().catch(() => {});

function ErrorCard({ s, label, dismiss }: { s: OverlaySnapshot; label: string; dismiss: () => void }) {
  const { t } = useTranslation();
  const info = overlayErrorInfo(s.errorKind);
  const chooseMic = async () => {
    try {
      await commands.showMainWindowCommand();
      await emit(OPEN_SECTION_EVENT, MAIN_SECTION_FOR_MIC);
    } catch {
      // the overlay goes away all the same
    }
    dismiss();
  };
  return (
    <>
      <CardHead label={label} tone="error" closeTitle={t("overlay.dismiss")} onClose={dismiss} />
      <div className="ov-error-body">
        <p>{t(info.bodyKey)}</p>
        <button type="button" className="ov-button" tabIndex={-1} onMouseDown={keepFocus} onClick={chooseMic}>
          {t("overlay.error.chooseMic")}
        </button>
      </div>
      <div className="ov-foot">{t("overlay.error.unchanged")}</div>
    </>
  );
}

function NoticeText({ notice, short }: { notice: NonNullable<OverlaySnapshot["notice"]>; short?: boolean }) {
  const { t } = useTranslation();
  const title = notice.label !== null ? <ElementText i18nKey="overlay.phrase.inserted" values={{ label: <OutsideText text={notice.label} /> }} /> : t("overlay.phrase.insertedUnnamed");
  if (short)
    return (
      <span className="ov-row-label">
        {title}
        {notice.fields > 0 && <span className="ov-muted">{t("overlay.phrase.fieldsShort", { count: notice.fields })}</span>}
      </span>
    );
  return (
    <div className="ov-notice">
      <div className="ov-notice-title">{title}</div>
      <div className="ov-notice-sub">
        {notice.fields > 0 ? t("overlay.phrase.fields", { count: notice.fields }) : t("overlay.phrase.noFields")}
      </div>
    </div>
  );
}

function LiveText({ s, working }: { s: OverlaySnapshot; working: boolean }) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const [overflowing, setOverflowing] = useState(false);
  const { solid, pending } = clipLiveText(s.liveText.committed, s.liveText.tentative);
  const hasText = solid !== "" || pending !== "";
  useLayoutEffect(() => {
    stick.current = true;
    setOverflowing(false);
  }, [s.showCount]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setOverflowing(el.scrollHeight > el.clientHeight + 1);
    if (stick.current) el.scrollTop = el.scrollHeight;
  }, [solid, pending, s.notice, s.state]);
  const onScroll = () => {
    const el = box.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_DISTANCE_PX;
  };
  return (
    <div ref={box} className={`ov-text${overflowing ? " ov-text-overflow" : ""}`} onScroll={onScroll}>
      {hasText ? (
        <p {...OUTSIDE_TEXT_PROPS} className={OUTSIDE_TEXT_CLASS}>
          <span className="ov-solid">{solid}</span>
          <span className="ov-pending">{pending}</span>
          {!working && <span className="ov-caret" aria-hidden="true" />}
        </p>
      ) : (
        <p className="ov-placeholder">{working ? t("overlay.working.finishing") : t("overlay.live.placeholder")}</p>
      )}
    </div>
  );
}

function LiveFoot({ s, working }: { s: OverlaySnapshot; working: boolean }) {
  const { t } = useTranslation();
  if (s.notice && s.notice.fields > 0 && s.prefs.nextFieldKeys.length > 0)
    return (
      <div className="ov-foot">
        <span>{t("overlay.phrase.nextField")}</span>
        <Keys keys={s.prefs.nextFieldKeys} size="sm" />
      </div>
    );
  if (s.hint)
    return (
      <div className="ov-foot ov-foot-hint">
        <HintText hint={s.hint} />
      </div>
    );
  if (working)
    return (
      <div className="ov-foot">
        <Spinner />
        <span className="ov-ellipsis">{s.workKind === "polishing" ? t("overlay.working.polishing") : t("overlay.working.finishing")}</span>
        <span className="ov-meta">{t("overlay.onDevice")}</span>
      </div>
    );
  const hasKeys = s.prefs.finishKeys.length > 0;
  return (
    <div className="ov-foot">
      <span className="ov-ellipsis ov-finish">
        {hasKeys ? (
          <ElementText
            i18nKey={finishHintKey(s.prefs.pushToTalk, true)}
            components={{ keys: <Keys keys={s.prefs.finishKeys} size="sm" /> }}
          />
        ) : (
          t(finishHintKey(s.prefs.pushToTalk, false))
        )}
      </span>
      <span className="ov-meta ov-timer">{formatElapsed(s.elapsedSeconds)}</span>
    </div>
  );
}

function LiveCard({ s, label, working }: { s: OverlaySnapshot; label: string; working: boolean }) {
  const { t } = useTranslation();
  return (
    <>
      <CardHead label={label} tone="accent" closeTitle={t("overlay.cancel")} onClose={cancelDictation} />
      <div className="ov-body">
        {s.notice ? (
          <NoticeText notice={s.notice} />
        ) : (
          <>
            <Wave levels={s.levels} shape={LIVE_WAVE} idle={working} />
            <LiveText s={s} working={working} />
          </>
        )}
      </div>
      <LiveFoot s={s} working={working} />
    </>
  );
}

// A hint, laid out in the direction of the language its text is in (the page's, or English where
// the page's language has no text for it), so that on a page of the other direction it still
// reads from its start.
function HintText({ hint, className }: { hint: Hint; className?: string }) {
  const { t, i18n } = useTranslation();
  const key = hintTextKey(hint);
  const values = hintTextValues(hint);
  const { usedLng } = i18n.t(key, { ...values, returnDetails: true });
  return (
    <span className={["ov-hint", className].filter(Boolean).join(" ")} dir={languageDirection(usedLng || "en")}>
      {t(key, values)}
    </span>
  );
}

function CompactRow({ s, label, working }: { s: OverlaySnapshot; label: string; working: boolean }) {
  if (s.hint || s.state === "hint") return <HintText hint={s.hint ?? { key: "noField" }} className="ov-row-label" />;
  if (s.notice) return <NoticeText notice={s.notice} short />;
  if (working)
    return (
      <>
        <Spinner />
        <span className="ov-row-label">{label}</span>
      </>
    );
  return (
    <>
      <Wave levels={s.levels} shape={COMPACT_WAVE} idle={false} />
      <span className="ov-row-label ov-tone-accent">{label}</span>
    </>
  );
}

export function RecordingOverlay({ store }: { store: OverlayStore }) {
  const { t, i18n } = useTranslation();
  const s = useSyncExternalStore(store.subscribe, store.getSnapshot);
  useEffect(() => listenToOverlayEvents(store), [store]);

  const status = overlayStatus(s.state, s.phase, s.workKind, s.notice !== null, s.errorKind);
  const label = t(status.labelKey);
  const dismiss = () => {
    store.hide();
    hideWindow().catch(() => {});
  };

  let kind: "error" | "live" | "compact" = "compact";
  if (s.state === "error") kind = "error";
  else if (s.state === "streaming") kind = "live";
  const hinted = kind === "compact" && (s.hint !== null || s.state === "hint");
  const wide = kind === "compact" && (hinted || s.notice !== null || status.working);
  const classes = ["ov-card", `ov-card-${kind}`, wide ? "ov-wide" : "", hinted ? "ov-hinted" : "", s.visible ? "" : "leaving"]
    .filter(Boolean)
    .join(" ");
  const cardRef = useRef<HTMLDivElement>(null);
  // Cut to its card (no compositor), the window shows the card's fades and moves over black:
  // the card then appears and goes at once.
  const cut = useDrawnArea(cardRef, `${s.shows} ${s.showCount} ${kind} ${wide} ${s.prefs.position}`);

  return (
    <div className={`ov-stage ov-${s.prefs.position}${cut ? " ov-cut" : ""}`} dir={languageDirection(i18n.language)}>
      <div key={s.showCount} ref={cardRef} className={classes} data-state={s.state} role="status" aria-live="polite">
        {kind === "error" && <ErrorCard s={s} label={label} dismiss={dismiss} />}
        {kind === "live" && <LiveCard s={s} label={label} working={status.working} />}
        {kind === "compact" && (
          <>
            <BrandMark width={17} tone="mono" className="ov-mark shrink-0" />
            <div className="ov-row">
              <CompactRow s={s} label={label} working={status.working} />
            </div>
            {!s.hint && s.state !== "hint" && <CloseButton title={t("overlay.cancel")} onClick={cancelDictation} />}
          </>
        )}
      </div>
    </div>
  );
}
