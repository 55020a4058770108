import { brand } from "./brand";
import { BrandMark } from "./BrandMark";

export type BrandLockupProps = { size?: number; className?: string; markClassName?: string; nameClassName?: string };

// The mark followed by the brand's name on one line.
export function BrandLockup({ size = 18, className, markClassName = "text-accent-text", nameClassName }: BrandLockupProps) {
  return (
    <span className={`inline-flex min-w-0 shrink items-center gap-[7px] ${className ?? ""}`}>
      <BrandMark width={size} className={`shrink-0 ${markClassName}`} />
      <span className={`truncate font-semibold tracking-[-0.01em] ${nameClassName ?? ""}`}>{brand.name}</span>
    </span>
  );
}
