// Shortcuts drawn as rows of keyboard keys.

export type KeycapSize = "sm" | "md" | "lg" | "hero" | "panel";
export type KeycapTone = "surface" | "light";

const SIZE_CLASSES: Record<KeycapSize, string> = {
  sm: "text-[10px] px-[5px] py-[3px] rounded-[4px]",
  md: "text-[11px] px-[7px] py-[5px] rounded-[5px]",
  lg: "text-[15px] px-[0.75rem] py-[9px] rounded-[6px]",
  hero: "text-[11px] px-[6px] py-[4px] rounded-[5px] min-[1000px]:text-[15px] min-[1000px]:px-[0.75rem] min-[1000px]:py-[9px] min-[1000px]:rounded-[6px]",
  panel:
    "text-[13px] px-[0.5rem] py-[0.5rem] rounded-[5px] min-[1000px]:text-[17px] min-[1000px]:px-[0.75rem] min-[1000px]:py-[10px] min-[1000px]:rounded-[6px]",
};

const TONE_CLASSES: Record<KeycapTone, string> = {
  surface: "bg-background text-text border-divider",
  light: "bg-keycap text-keycap-text border-keycap-border",
};

export function Keycap({ label, size = "md", tone = "surface" }: { label: string; size?: KeycapSize; tone?: KeycapTone }) {
  return (
    <kbd
      className={`inline-flex items-center justify-center whitespace-nowrap border border-b-2 font-mono font-medium leading-none ${SIZE_CLASSES[size]} ${TONE_CLASSES[tone]}`}
    >
      {label}
    </kbd>
  );
}

export type KeysProps = {
  keys: readonly string[];
  size?: KeycapSize;
  tone?: KeycapTone;
  tray?: boolean;
  separatorClassName?: string;
  className?: string;
};

export function Keys({ keys, size = "md", tone = "surface", tray = false, separatorClassName, className }: KeysProps) {
  if (keys.length === 0) return null;
  const separator =
    separatorClassName ?? (tray || tone === "light" ? "text-[color-mix(in_srgb,var(--color-keycap-text)_55%,transparent)]" : "text-muted");
  // A combination reads in the order its keys are pressed, left to right like their names, on
  // right-to-left pages too.
  return (
    <span
      dir="ltr"
      className={`inline-flex shrink-0 items-center ${tray ? "rounded-[6px] bg-keycap-tray p-[3px]" : ""} ${className ?? ""}`}
    >
      <span className="sr-only">{keys.join(" + ")}</span>
      <span aria-hidden="true" className="inline-flex items-center gap-[4px]">
        {keys.map((k, i) => (
          <span key={i} className="inline-flex items-center gap-[4px]">
            {i > 0 && <span className={`text-[10px] ${separator}`}>+</span>}
            <Keycap label={k} size={size} tone={tone} />
          </span>
        ))}
      </span>
    </span>
  );
}
