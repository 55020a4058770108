import { brand } from "./brand";
import { markCutFor } from "./mark";

export type BrandMarkProps = { width?: number; height?: number; className?: string; tone?: "brand" | "mono" };

export function BrandMark({ width = 24, height, className, tone = "brand" }: BrandMarkProps) {
  const cut = markCutFor(width);
  const structure = tone === "mono" ? "currentColor" : "var(--color-mark-structure)";
  const voice = tone === "mono" ? "currentColor" : "var(--color-accent)";
  return (
    <svg
      width={width}
      height={height ?? width}
      viewBox={cut.viewBox}
      className={className}
      role="img"
      aria-label={brand.name}
      shapeRendering={width <= 16 ? "crispEdges" : undefined}
    >
      <path d={cut.structure} fill={structure} />
      <path d={cut.voice} fill={voice} />
    </svg>
  );
}
