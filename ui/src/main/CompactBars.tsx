// The always-on-top bars' frames; their controls come with the bars' own work.
import { useTranslation } from "react-i18next";
import { BrandMark } from "../brand/BrandMark";
import { DRAG_REGION_ATTRIBUTE } from "../shell";
import { RobotIcon, SquareIcon } from "./icons";

function Bar({ onExpand, onQuickChat, height }: { onExpand: () => void; onQuickChat?: () => void; height: number }) {
  const { t } = useTranslation();
  return (
    <div {...{ [DRAG_REGION_ATTRIBUTE]: "" }} className="flex items-center justify-between gap-2 border border-hairline bg-panel px-2" style={{ height }}>
      <BrandMark width={18} className="text-accent-text" />
      {onQuickChat ? (
        <button type="button" aria-label={t("sidebar.chat")} onClick={onQuickChat} className="rounded p-1 text-muted hover:text-text">
          <RobotIcon size={14} />
        </button>
      ) : null}
      <button type="button" aria-label={t("shell.bar.open")} title={t("shell.bar.open")} onClick={onExpand} className="rounded p-1 text-muted hover:text-text">
        <SquareIcon size={14} />
      </button>
    </div>
  );
}

export const CompactBar = ({ onExpand, onQuickChat }: { onExpand: () => void; onQuickChat?: () => void }) => <Bar onExpand={onExpand} onQuickChat={onQuickChat} height={44} />;
export const MiniBar = ({ onExpand }: { onExpand: () => void }) => <Bar onExpand={onExpand} height={40} />;
