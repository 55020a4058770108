// The few icons the pages share: 24-unit outlines, round 2-unit strokes, in the current colour.
import type { ReactNode, SVGProps } from "react";

export type IconProps = SVGProps<SVGSVGElement> & { size?: number };

// Icons that point along the line (a chevron that opens a row, an arrow from one text to the
// next) are drawn mirrored on a right-to-left page, where the line runs the other way.
const MIRRORED_RIGHT_TO_LEFT = "rtl:-scale-x-100";

export function createIcon(name: string, shapes: ReactNode, { pointsAlongLine = false }: { pointsAlongLine?: boolean } = {}) {
  function Icon({ size = 16, className, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        className={pointsAlongLine ? (className ? `${MIRRORED_RIGHT_TO_LEFT} ${className}` : MIRRORED_RIGHT_TO_LEFT) : className}
        {...rest}
      >
        {shapes}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

export const CheckIcon = createIcon("CheckIcon", <path d="M20 6 9 17l-5-5" />);
export const ChevronRightIcon = createIcon("ChevronRightIcon", <path d="m9 18 6-6-6-6" />, { pointsAlongLine: true });
export const EllipsisIcon = createIcon(
  "EllipsisIcon",
  <>
    <circle cx="12" cy="12" r="1" />
    <circle cx="19" cy="12" r="1" />
    <circle cx="5" cy="12" r="1" />
  </>,
);
export const MicIcon = createIcon(
  "MicIcon",
  <>
    <rect x="9" y="2" width="6" height="12" rx="3" />
    <path d="M19 10v1a7 7 0 0 1-14 0v-1" />
    <path d="M12 18v4" />
  </>,
);
export const BrainIcon = createIcon(
  "BrainIcon",
  <>
    <path d="M12 5a3 3 0 0 0-5.8-1A3 3 0 0 0 4 8a3 3 0 0 0-1 5 3 3 0 0 0 2 4.8A3 3 0 0 0 12 19Z" />
    <path d="M12 5a3 3 0 0 1 5.8-1A3 3 0 0 1 20 8a3 3 0 0 1 1 5 3 3 0 0 1-2 4.8A3 3 0 0 1 12 19Z" />
    <path d="M12 5v14" />
  </>,
);
export const ArrowUpIcon = createIcon(
  "ArrowUpIcon",
  <>
    <path d="m5 12 7-7 7 7" />
    <path d="M12 19V5" />
  </>,
);
export const ArrowRightIcon = createIcon(
  "ArrowRightIcon",
  <>
    <path d="M5 12h14" />
    <path d="m12 5 7 7-7 7" />
  </>,
  { pointsAlongLine: true },
);
// An empty replacement: nothing is put in place of the marked characters.
export const EmptySetIcon = createIcon(
  "EmptySetIcon",
  <>
    <circle cx="12" cy="12" r="7" />
    <path d="M5 19 19 5" />
  </>,
);
