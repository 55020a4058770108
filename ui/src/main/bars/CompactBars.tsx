// The always-on-top bars the main window shrinks to: the compact bar (product, speech or dictation
// status, the dictation shortcut, quick chat, shrink and open buttons) and the mini bar (mark,
// status dot and two buttons). The whole surface but its buttons drags the window.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { brand } from "../../brand/brand";
import { BrandMark } from "../../brand/BrandMark";
import { Keys } from "../../keys/Keys";
import { splitBindingKeys } from "../../keys/keys";
import { DRAG_REGION_ATTRIBUTE } from "../../shell";
import { tooltipText } from "../../outsideText";
import "./bars.css";
import { BarIcon, MaximizeIcon, MinimizeIcon, RobotIcon, WarningIcon } from "../icons";

export type BarSpeechStatus = { tone: "ready" | "busy" | "error" | string; labelKey: string; percent?: number | null };
export type BarTone = "ready" | "listening" | "busy" | "error";

// While dictating the bars say "Listening", as the recording overlay does.
function dictatingStatus(dictating: boolean, speech: BarSpeechStatus): BarSpeechStatus {
  return dictating ? { tone: "listening", labelKey: "overlay.status.listening" } : speech;
}

export function barStatus(dictating: boolean, speech: BarSpeechStatus): { tone: BarTone; labelKey: string; percent: number } {
  const s = dictatingStatus(dictating, speech);
  const tone = (["ready", "listening", "busy", "error"].includes(s.tone) ? s.tone : "busy") as BarTone;
  return { tone, labelKey: s.labelKey, percent: "percent" in s && typeof s.percent === "number" ? s.percent : 0 };
}

// The shortcut is shown only when speech is ready or listening.
export const shortcutShown = (keys: readonly string[], tone: BarTone) => keys.length > 0 && (tone === "ready" || tone === "listening");

const TONE_CLASS: Record<BarTone, string> = { ready: "text-muted", listening: "text-accent-text font-medium", busy: "text-amber-600", error: "text-red-600" };
const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

function StatusMark({ tone }: { tone: BarTone }) {
  if (tone === "error") return <WarningIcon size={12} className="text-red-600" />;
  if (tone === "busy") return <span aria-hidden="true" data-testid="bar-spinner" className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent motion-reduce:animate-none" />;
  return <span aria-hidden="true" className={`inline-block h-[7px] w-[7px] rounded-full ${tone === "listening" ? "bar-pulse bg-accent" : "bg-green-500"}`} />;
}

function Mark({ dictating }: { dictating: boolean }) {
  return (
    <span className={`relative inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md ${dictating ? "bar-halo bg-accent text-white" : "bg-panel"}`}>
      <BrandMark width={18} tone={dictating ? "mono" : "brand"} />
    </span>
  );
}

function BarButton({ label, onClick, pressed, emphasised, children }: { label: string; onClick: () => void; pressed?: boolean; emphasised?: boolean; children: ReactNode }) {
  return (
    <button type="button" title={tooltipText(label)} aria-label={label} aria-pressed={pressed} onClick={onClick} className={`inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-muted hover:text-text ${pressed ? "bg-accent/15 text-text" : ""} ${emphasised ? "border border-divider" : ""}`}>
      {children}
    </button>
  );
}

export type CompactBarProps = {
  speech: BarSpeechStatus;
  dictating: boolean;
  binding: string | null | undefined; // the dictation shortcut
  quickChatOffered: boolean;
  quickChatOpen: boolean;
  onQuickChat: () => void;
  onShrink: () => void;
  onExpand: () => void;
};

export function CompactBar(p: CompactBarProps) {
  const { t } = useTranslation();
  const status = barStatus(p.dictating, p.speech);
  const keys = splitBindingKeys(p.binding);
  return (
    <div {...drag} role="group" aria-label={t("compactBar.label")} className="flex h-[44px] items-center gap-2 border-b border-divider bg-background px-2 text-text">
      <Mark dictating={p.dictating} />
      <span className="shrink-0 text-[13px] font-semibold">{brand.name}</span>
      <span role="status" className={`flex min-w-0 flex-1 items-center gap-1 text-[12px] ${TONE_CLASS[status.tone]}`}>
        <StatusMark tone={status.tone} />
        <span dir="auto" className="truncate">
          {t(status.labelKey, { percent: status.percent })}
        </span>
      </span>
      {shortcutShown(keys, status.tone) ? (
        <span title={tooltipText(t("compactBar.shortcut"))}>
          <Keys keys={keys} size="sm" />
        </span>
      ) : null}
      {p.quickChatOffered ? (
        <BarButton label={t("compactBar.quickChat")} pressed={p.quickChatOpen} onClick={p.onQuickChat}>
          <RobotIcon size={14} />
        </BarButton>
      ) : null}
      <BarButton label={t("compactBar.toMini")} onClick={p.onShrink}>
        <MinimizeIcon size={14} />
      </BarButton>
      <BarButton label={t("compactBar.openFull")} emphasised onClick={p.onExpand}>
        <MaximizeIcon size={14} />
      </BarButton>
    </div>
  );
}

export function MiniBar({ speech, dictating, onBar, onFull }: { speech: BarSpeechStatus; dictating: boolean; onBar: () => void; onFull: () => void }) {
  const { t } = useTranslation();
  const status = barStatus(dictating, speech);
  const label = t(status.labelKey, { percent: status.percent });
  return (
    <div {...drag} role="group" aria-label={t("compactBar.label")} title={tooltipText(label)} className="flex h-[40px] items-center gap-1 bg-background px-1 text-text">
      <Mark dictating={dictating} />
      <span className="inline-flex w-4 justify-center">
        <StatusMark tone={status.tone} />
        <span className="sr-only">{label}</span>
      </span>
      <BarButton label={t("compactBar.toBar")} onClick={onBar}>
        <BarIcon size={14} />
      </BarButton>
      <BarButton label={t("compactBar.openFull")} emphasised onClick={onFull}>
        <MaximizeIcon size={14} />
      </BarButton>
    </div>
  );
}
