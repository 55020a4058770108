// The review card: the selected text in the proofreading panel, applied back over the selection
// (Enter), applied while the card stays (Shift+Enter), copied, or closed (Escape).
import { Fragment, useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../bindings";
import { BrandLockup } from "../../brand/BrandLockup";
import { useAiChatSupported, useCloudPostProcessSupported } from "../../chat/capabilities";
import { useChatDictation } from "../../chat/useChatDictation";
import { ArrowUpIcon, BrainIcon, ChevronRightIcon, MicIcon } from "../../icons";
import { translate } from "../../i18n";
import { mapReviewKey } from "../../review-panel/panelModel";
import { ReviewPanel, type ReviewPanelHandle } from "../../review-panel/ReviewPanel";
import { DRAG_REGION_ATTRIBUTE, listen, LogicalSize, type UnlistenFn } from "../../shell";
import { setWindowSize } from "../../shell/commands/setWindowSize";
import { useDrawnArea } from "../../shell/drawnArea";
import { pageZoom } from "../../shell/pageZoom";
import { OUTSIDE_TEXT_PROPS, OutsideText, tooltipText } from "../../outsideText";

export const CARD_WIDTH = 420;
export const MIN_HEIGHT = 96;
export const MAX_HEIGHT = 480;

// The window's height in logical pixels for a card whose content is `contentHeight` CSS pixels
// high on a page zoomed by `zoom` (WebKit zooms the page by a larger font setting), on a screen
// `screenHeight` logical pixels high: the content's, at most 480 and no more than the screen, and
// at least 96. A card higher than its window scrolls its suggestions.
export function cardHeight(contentHeight: number, zoom = 1, screenHeight = Infinity): number {
  return Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, Math.floor(screenHeight), Math.ceil(contentHeight * zoom)));
}

type Mode = "proofread" | "rewrite" | "formal" | "summarize" | "explain" | "extract" | "custom";

const AI_ACTIONS: readonly { mode: Mode; key: string; text: string }[] = [
  { mode: "rewrite", key: "settings.review.chip.rewrite", text: "Rewrite" },
  { mode: "formal", key: "settings.review.chip.formal", text: "Formal" },
  { mode: "summarize", key: "settings.review.chip.summarize", text: "Summarize" },
  { mode: "explain", key: "settings.review.chip.explain", text: "Plain language" },
  { mode: "extract", key: "settings.review.chip.extract", text: "Extract" },
];

const tr = (key: string, defaultValue: string, vars: Record<string, unknown> = {}) => translate(key, { defaultValue, ...vars });
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The key hints, " · " between them: a line breaks only between two hints, never inside one
// (". more" would otherwise leave a lone "." at the end of a line).
function KeyHints({ text }: { text: string }) {
  const hints = text.split(" · ");
  return (
    <p className="shrink-0 border-t border-hairline px-3 py-1 text-[10px] text-faint">
      {hints.map((hint, i) => (
        <Fragment key={i}>
          <span className="whitespace-nowrap">{hint}</span>
          {i < hints.length - 1 ? " · " : null}
        </Fragment>
      ))}
    </p>
  );
}

function focusSoon(el: HTMLElement | null) {
  requestAnimationFrame(() => el?.focus());
}

export function ReviewOverlay() {
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listContent = useRef<HTMLDivElement>(null);
  const panel = useRef<ReviewPanelHandle>(null);
  const [text, setText] = useState("");
  const [aiAvailable, setAiAvailable] = useState(false);
  const [mode, setMode] = useState<Mode>("proofread");
  // The text Apply and Copy use: the panel's corrected text or the AI output, once there is one.
  const [result, setResult] = useState<string | null>(null);
  const [commandInput, setCommandInput] = useState("");
  const [customInstruction, setCustomInstruction] = useState("");
  const [working, setWorking] = useState(false);
  const [aiError, setAiError] = useState<string | null>(null);
  const [aiOutput, setAiOutput] = useState("");
  const [aiRetryCount, setAiRetryCount] = useState(0);
  const [nothingToTransform, setNothingToTransform] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [beforeExpanded, setBeforeExpanded] = useState(false);
  const [applied, setApplied] = useState(false);
  const [reasoning, setReasoning] = useState(false);
  // A new review gives the panel a new identity, so it starts over even for the same text.
  const [reviewId, setReviewId] = useState(0);

  const chat = useAiChatSupported();
  const cloud = useCloudPostProcessSupported();
  const aiControls = chat === true || cloud === true;
  const mic = useChatDictation(setCommandInput);

  const openReview = useCallback((t: string, ai: boolean) => {
    setText(t);
    setAiAvailable(ai);
    setApplied(false);
    setMode("proofread");
    setResult(null);
    setAiOutput("");
    setCommandInput("");
    setCustomInstruction("");
    setAiError(null);
    setActionError(null);
    setWorking(false);
    setNothingToTransform(false);
    setBeforeExpanded(false);
    setReviewId((n) => n + 1);
    focusSoon(root.current);
  }, []);

  const hideReview = useCallback(() => {
    void mic.stopDictation();
    setText("");
    setResult(null);
    setAiOutput("");
    setCommandInput("");
    setCustomInstruction("");
    setMode("proofread");
    setAiError(null);
    setActionError(null);
    setWorking(false);
    setNothingToTransform(false);
  }, [mic.stopDictation]);

  // Listeners first, then the review that may have been sent before the page was ready.
  useEffect(() => {
    let cancelled = false;
    const stops: UnlistenFn[] = [];
    const registered = [
      listen<{ text?: unknown; ai_available?: unknown }>("review-text", (e) => {
        const p = e.payload ?? {};
        openReview(typeof p.text === "string" ? p.text : "", p.ai_available === true);
      }),
      listen("review-hide", () => hideReview()),
    ];
    Promise.all(registered.map((p) => p.then((stop) => (cancelled ? stop() : stops.push(stop)))))
      .then(async () => {
        if (cancelled) return;
        const pending = await commands.getPendingReview();
        if (!cancelled && pending) openReview(pending[0], pending[1]);
      })
      .catch(() => {});
    commands
      .getTransformReasoning()
      .then((on) => !cancelled && setReasoning(on === true))
      .catch(() => {});
    return () => {
      cancelled = true;
      stops.splice(0).forEach((stop) => stop());
    };
  }, [openReview, hideReview]);

  // On a screen without a compositor the window is cut to the card, round corners and all.
  useDrawnArea(root, String(reviewId));

  // The window follows the height the card's content would take: the card's, with all of its
  // scrolled list.
  useEffect(() => {
    const el = root.current;
    const scroller = list.current;
    const content = listContent.current;
    if (!el || !scroller || !content) return;
    const resize = () => {
      const height = el.getBoundingClientRect().height + scroller.scrollHeight - scroller.clientHeight;
      void setWindowSize(new LogicalSize(CARD_WIDTH, cardHeight(height, pageZoom(), window.screen.availHeight))).catch(() => {});
    };
    resize();
    const observer = new ResizeObserver(resize);
    for (const watched of [el, scroller, content]) observer.observe(watched);
    return () => observer.disconnect();
  }, []);

  // AI transforms.
  useEffect(() => {
    if (mode === "proofread") {
      setWorking(false);
      setAiError(null);
      setAiOutput("");
      setNothingToTransform(false);
      return;
    }
    if (text.trim() === "") {
      setWorking(false);
      setAiError(null);
      setAiOutput("");
      setNothingToTransform(true);
      return;
    }
    if (mode === "custom" && customInstruction.trim() === "") return;
    let current = true;
    setNothingToTransform(false);
    setWorking(true);
    setAiError(null);
    setAiOutput("");
    setBeforeExpanded(false);
    setResult(null);
    const call = mode === "custom" ? commands.aiTransformCustom(text, customInstruction) : commands.aiTransform(text, mode);
    call
      .then((r) => {
        if (!current) return;
        if (r.status === "ok") {
          setAiOutput(r.data);
          setResult(r.data);
        } else setAiError(r.error);
      })
      .catch((e) => current && setAiError(errorText(e)))
      .finally(() => current && setWorking(false));
    return () => {
      current = false;
    };
  }, [mode, text, aiRetryCount, customInstruction]);

  const chosen = result ?? text;

  const cancel = useCallback(() => {
    void commands.cancelReview().catch(() => {});
  }, []);

  const apply = useCallback(
    async (keepOpen: boolean) => {
      setActionError(null);
      try {
        const r = await commands.applyReviewResult(chosen, keepOpen);
        if (r.status === "error") return setActionError(r.error);
        if (keepOpen) {
          setApplied(true);
          focusSoon(root.current);
        }
      } catch (e) {
        setActionError(errorText(e));
      }
    },
    [chosen],
  );

  // Through the program's clipboard, so that closing the card keeps the copy there.
  const copy = async () => {
    setActionError(null);
    const failed = (error: string) =>
      setActionError(tr("settings.review.copyFailed", "Couldn't copy to clipboard: {{error}}", { error }));
    try {
      const r = await commands.copyReviewResult(chosen);
      if (r.status === "error") failed(r.error);
    } catch (e) {
      failed(errorText(e));
    }
  };

  const runCommand = () => {
    const instruction = commandInput.trim();
    if (instruction === "" || !aiAvailable) return;
    setCustomInstruction(instruction);
    setMode("custom");
    setAiRetryCount((n) => n + 1);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const inTextField = target instanceof HTMLTextAreaElement || target instanceof HTMLInputElement;
      const action = mapReviewKey(e, { inTextField, menuOpen: panel.current?.menuOpen() ?? false });
      switch (action.type) {
        case "none":
          return;
        case "cancel":
          e.preventDefault();
          return cancel();
        case "apply":
        case "applyKeepOpen":
          e.preventDefault();
          if (working) return;
          if (applied) return cancel();
          return void apply(action.type === "applyKeepOpen");
        default:
          if (mode !== "proofread") return;
          e.preventDefault();
          panel.current?.dispatch(action);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [apply, cancel, working, applied, mode]);

  const drag = { [DRAG_REGION_ATTRIBUTE]: "" };
  const chip = (m: Mode, label: string, enabled: boolean) => (
    <button
      key={m}
      type="button"
      tabIndex={-1}
      aria-pressed={mode === m}
      title={tooltipText(enabled ? undefined : tr("settings.review.aiHint", "Configure AI in Settings → Cleanup"))}
      className={`rounded-full px-3 py-1 text-xs font-medium ${
        mode === m ? "bg-background-ui text-on-accent-fill" : "bg-inset text-muted hover:text-text"
      } ${enabled ? "" : "cursor-not-allowed opacity-40"}`}
      onClick={() => enabled && setMode(m)}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={root}
      tabIndex={-1}
      className="review-card flex max-h-screen w-full flex-col overflow-clip rounded-[14px] border border-hairline-strong bg-panel font-sans text-text outline-none"
    >
      <header
        {...drag}
        className="flex h-[34px] shrink-0 cursor-move select-none items-center gap-2 border-b border-hairline px-3 [&_*]:pointer-events-none"
      >
        <BrandLockup size={15} markClassName="text-accent-text" nameClassName="text-[12px]" />
        <span className="text-[12px] font-[550] text-accent-text">{tr("settings.review.title", "Review")}</span>
      </header>
      <div className="flex shrink-0 flex-wrap gap-[6px] border-b border-hairline px-3 py-[10px]">
        {chip("proofread", tr("settings.review.chip.proofread", "Proofread"), true)}
        {aiControls && AI_ACTIONS.map((a) => chip(a.mode, tr(a.key, a.text), aiAvailable))}
      </div>
      {aiControls && (
        <div className="shrink-0 border-b border-hairline px-3 py-2">
          <div
            className={`flex items-end gap-1 rounded-md border px-2 py-1 ${
              aiAvailable ? "border-hairline-strong focus-within:border-accent" : "border-hairline opacity-60"
            }`}
          >
            <textarea
              {...OUTSIDE_TEXT_PROPS}
              rows={1}
              value={commandInput}
              disabled={!aiAvailable}
              placeholder={aiAvailable ? tr("settings.review.commandPlaceholder", "Type or say what to do…") : tr("settings.review.aiHint", "Configure AI in Settings → Cleanup")}
              className="max-h-[96px] flex-1 resize-none bg-transparent text-sm outline-none [field-sizing:content]"
              onChange={(e) => setCommandInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  runCommand();
                }
              }}
            />
            <button
              type="button"
              disabled={!aiAvailable}
              title={tooltipText(tr("chat.voice", "Voice input"))}
              className={`rounded p-1 ${mic.recording ? "animate-pulse bg-red-500 text-white" : "text-muted"}`}
              onClick={() => void mic.toggleMic(commandInput)}
            >
              <MicIcon size={14} />
            </button>
            <button
              type="button"
              disabled={!aiAvailable || commandInput.trim() === "" || working}
              title={tooltipText(tr("settings.review.run", "Run"))}
              className="rounded bg-background-ui p-1 text-on-accent-fill disabled:opacity-40"
              onClick={runCommand}
            >
              <ArrowUpIcon size={14} />
            </button>
          </div>
          <div className="mt-1 flex items-center justify-between text-[10px] text-faint">
            <span>{tr("settings.review.commandHint", "e.g. “make this a bullet list”, “translate to Spanish”")}</span>
            <button
              type="button"
              title={tooltipText(tr("settings.review.reasonHint", "Reasoning: let the model think first (slower, better on complex text)"))}
              className={`flex items-center gap-1 rounded border px-1 ${reasoning ? "border-accent bg-accent-tint text-accent-text" : "border-hairline-strong text-muted"}`}
              onClick={() => {
                const next = !reasoning;
                setReasoning(next);
                void commands.setTransformReasoning(next).catch(() => {});
              }}
            >
              <BrainIcon size={10} />
              {tr("settings.review.reason", "Reason")}
            </button>
          </div>
        </div>
      )}
      <div ref={list} className="min-h-0 flex-1 overflow-y-auto p-3 text-sm">
        <div ref={listContent}>
          {mode === "proofread" ? (
            <ReviewPanel key={reviewId} ref={panel} text={text} keyboard onResult={setResult} />
          ) : working ? (
            <p className="flex items-center gap-2">
              <span className="size-3 animate-spin rounded-full border-2 border-hairline-strong border-t-accent" />
              {tr("settings.review.working", "Working…")}
            </p>
          ) : aiError !== null ? (
            <p className="flex items-center gap-2">
              <OutsideText className="text-status-error" text={aiError} />
              <button type="button" className="underline" onClick={() => setAiRetryCount((n) => n + 1)}>
                {tr("settings.review.retry", "Retry")}
              </button>
            </p>
          ) : nothingToTransform ? (
            <p>{tr("settings.review.nothingToTransform", "Nothing to transform.")}</p>
          ) : (
            <div className="flex flex-col gap-2">
              <button type="button" className="flex items-center gap-1 text-[10px] uppercase text-muted" onClick={() => setBeforeExpanded((v) => !v)}>
                <ChevronRightIcon size={10} className={beforeExpanded ? "rotate-90 rtl:-rotate-90" : ""} />
                {tr("settings.review.before", "Before")}
              </button>
              {beforeExpanded && <OutsideText as="p" className="whitespace-pre-wrap wrap-anywhere text-muted" text={text} />}
              <span className="text-[10px] uppercase text-muted">{tr("settings.review.after", "After")}</span>
              <OutsideText as="p" className="whitespace-pre-wrap wrap-anywhere" text={aiOutput} />
            </div>
          )}
        </div>
      </div>
      {actionError !== null && <OutsideText as="p" className="shrink-0 border-t border-hairline px-3 py-1 text-xs text-status-error" text={actionError} />}
      <KeyHints
        text={
          applied
            ? tr("settings.review.keys.applied", "Applied ✓ · Ctrl+Z in your app to undo · Enter or Esc to close")
            : mode === "proofread"
              ? tr("settings.review.keys.proofread", "Enter apply · Shift+Enter apply & keep · ↑↓ move · Space toggle · A accept group · . more · Esc cancel")
              : tr("settings.review.keys.ai", "Enter apply · Shift+Enter apply & keep · Esc cancel")
        }
      />
      <div className="flex shrink-0 justify-end gap-2 px-3 pb-3 pt-1">
        <button type="button" tabIndex={-1} className="rounded-md px-3 py-1 text-sm text-muted hover:bg-inset" onClick={cancel}>
          {tr("settings.review.close", "Close")}
        </button>
        <button
          type="button"
          tabIndex={-1}
          disabled={working}
          className="rounded-md border border-hairline-strong px-3 py-1 text-sm hover:bg-inset disabled:opacity-40"
          onClick={() => void copy()}
        >
          {tr("settings.review.copy", "Copy")}
        </button>
        {applied ? (
          <button type="button" tabIndex={-1} disabled={working} className="rounded-md bg-background-ui px-3 py-1 text-sm text-on-accent-fill" onClick={cancel}>
            {tr("settings.review.done", "Done")}
          </button>
        ) : (
          <button
            type="button"
            tabIndex={-1}
            disabled={working}
            className="rounded-md bg-background-ui px-3 py-1 text-sm text-on-accent-fill disabled:opacity-40"
            onClick={() => void apply(false)}
          >
            {tr("settings.review.apply", "Apply")}
          </button>
        )}
      </div>
    </div>
  );
}
