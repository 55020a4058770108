// The program's log records as they arrive, while this view shows.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { Button, SettingRow } from "../../controls/controls";
import { copyText, levelTag, LiveLogFeed } from "./liveLogs";
import { OutsideText } from "../../../outsideText";
import { useScrollRegion } from "../../controls/scrollRegion";

const FOLLOW_SLACK_PX = 24;

const TAG_TONES: Record<string, string> = {
  TRACE: "text-muted",
  LOG: "text-muted",
  DEBUG: "text-sky-500",
  INFO: "text-emerald-500",
  WARN: "text-amber-500",
  ERROR: "text-red-500",
};
const MESSAGE_TONES: Record<string, string> = { DEBUG: "opacity-80", WARN: "text-amber-600", ERROR: "text-red-600" };

export function LiveLogs({ feed: given }: { feed?: LiveLogFeed }) {
  const { t } = useTranslation();
  const [feed] = useState(() => given ?? new LiveLogFeed());
  const { lines, paused } = useSyncExternalStore(feed.subscribe, feed.getSnapshot);
  const [copied, setCopied] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const scrollRegion = useScrollRegion(box);
  const following = useRef(true);

  useEffect(() => {
    feed.start();
    return () => feed.stop();
  }, [feed]);

  useLayoutEffect(() => {
    const el = box.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const onScroll = () => {
    const el = box.current;
    if (el) following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_SLACK_PX;
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(copyText(lines));
      setCopied(true);
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
  };
  const clear = () => {
    following.current = true;
    feed.clear();
  };

  return (
    <SettingRow title={t("settings.debug.liveLogs.title")} description={t("settings.debug.liveLogs.description")} layout="stacked">
      <div className="flex flex-wrap items-center justify-between gap-2 pb-2 text-[12px]">
        <div className="flex items-center gap-1.5" data-testid="live-logs-status">
          <span className={`inline-block size-2 rounded-full ${paused ? "bg-gray-400" : "animate-pulse bg-green-500"}`} />
          <span>{paused ? t("settings.debug.liveLogs.paused") : t("settings.debug.liveLogs.live")}</span>
          <span aria-hidden>·</span>
          <span>{t("settings.debug.liveLogs.lineCount", { count: lines.length })}</span>
        </div>
        <div className="flex gap-1.5">
          <Button size="sm" variant="secondary" onClick={() => feed.setPaused(!paused)}>
            {paused ? t("settings.debug.liveLogs.resume") : t("settings.debug.liveLogs.pause")}
          </Button>
          <Button size="sm" variant="secondary" disabled={lines.length === 0} onClick={() => void copy()}>
            {copied ? t("settings.debug.liveLogs.copied") : t("common.copy")}
          </Button>
          <Button size="sm" variant="secondary" disabled={lines.length === 0} onClick={clear}>
            {t("common.clear")}
          </Button>
        </div>
      </div>
      <div ref={scrollRegion} onScroll={onScroll} data-testid="live-logs" className="h-[18rem] overflow-y-auto rounded-md border border-divider bg-inset p-2 font-mono text-[11px] select-text">
        {lines.length === 0 ? (
          <p className="text-muted">{t("settings.debug.liveLogs.empty")}</p>
        ) : (
          lines.map((line) => {
            const tag = levelTag(line.level);
            return (
              <div key={line.id} className="flex gap-2" data-log-line>
                <span className="shrink-0 text-muted">{line.time}</span>
                <span className={`w-[3.5rem] shrink-0 font-semibold ${TAG_TONES[tag]}`}>{tag}</span>
                <OutsideText className={`min-w-0 break-words whitespace-pre-wrap ${MESSAGE_TONES[tag] ?? ""}`} text={line.message} />
              </div>
            );
          })
        )}
      </div>
    </SettingRow>
  );
}
