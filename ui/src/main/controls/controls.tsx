// The controls every page of the main window is built from, so that all pages look and behave alike.
import { useEffect, useId, useRef, useState, type ButtonHTMLAttributes, type CSSProperties, type InputHTMLAttributes, type KeyboardEvent, type ReactNode, type TextareaHTMLAttributes } from "react";
import { useTranslation } from "react-i18next";
import { BrandMark } from "../../brand/BrandMark";
import { brand } from "../../brand/brand";
import { AlertCircleIcon, CheckCircleIcon, ChevronDownIcon, InfoIcon, ResetIcon, WarningIcon } from "../icons";
import { stepIndex, useListKeys } from "./listNavigation";
import { OutsideText, tooltipText } from "../../outsideText";

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

export function SettingsPage({ title, subtitle, action, children }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-page mx-auto flex w-full max-w-[1250px] flex-col gap-[18px] px-[22px] pt-[21px] pb-10 min-[1000px]:gap-6 min-[1000px]:px-[38px] min-[1000px]:pt-[35px]">
      <PageHeader title={title} subtitle={subtitle} action={action} />
      {children}
    </div>
  );
}

export function PageHeader({ title, subtitle, action }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode }) {
  return (
    <header className="flex items-start justify-between gap-4">
      <div className="min-w-0">
        <h1 className="text-[23px] leading-tight font-[610] tracking-[-0.045em] min-[1000px]:text-[32px]">{title}</h1>
        {subtitle ? <p className="mt-1 text-[12px] text-muted min-[1000px]:text-[14px]">{subtitle}</p> : null}
      </div>
      {action ? <div className="shrink-0">{action}</div> : null}
    </header>
  );
}

export function SettingsSection({ title, description, action, children, id }: { title: ReactNode; description?: ReactNode; action?: ReactNode; children?: ReactNode; id?: string }) {
  const headingId = useId();
  return (
    <section id={id} aria-labelledby={headingId} className="settings-section border-t border-hairline pt-[15px] first:border-t-0 min-[1000px]:pt-6 [.settings-page>header+&]:border-t-0">
      <div className="flex items-center justify-between gap-3">
        <h2 id={headingId} className="text-[15px] font-[610] min-[1000px]:text-[18px]">
          {title}
        </h2>
        {action}
      </div>
      {description ? <p className="mt-1 max-w-[72ch] text-[12px] text-muted min-[1000px]:text-[13px]">{description}</p> : null}
      <div className="flex flex-col">{children}</div>
    </section>
  );
}

export function SettingRow({ title, description, layout = "horizontal", disabled, children }: { title: ReactNode; description?: ReactNode; layout?: "horizontal" | "stacked"; disabled?: boolean; children?: ReactNode }) {
  const text = (
    <div className={cx("min-w-[14rem] flex-1", disabled && "opacity-50")}>
      <h3 className="text-[13px] font-medium min-[1000px]:text-[14px]">{title}</h3>
      {description ? <p className="max-w-[62ch] text-[12px] text-muted">{description}</p> : null}
    </div>
  );
  if (layout === "stacked")
    return (
      <div className="flex flex-col gap-2 py-[10px] min-[1000px]:py-[14px]">
        {text}
        <div className="w-full">{children}</div>
      </div>
    );
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 py-[10px] min-[1000px]:py-[14px]">
      {text}
      {/* A control wider than the row's line (a long notice) goes under the text and wraps there. */}
      <div className="max-w-full">{children}</div>
    </div>
  );
}

export type SwitchProps = { checked: boolean; onChange: (checked: boolean) => void; label: string; disabled?: boolean; busy?: boolean };

export function Switch({ checked, onChange, label, disabled, busy }: SwitchProps) {
  const inert = disabled || busy;
  return (
    <label className={cx("relative inline-flex h-5 w-[34px] shrink-0", inert ? "cursor-not-allowed" : "cursor-pointer")}>
      <input
        type="checkbox"
        role="switch"
        className="peer sr-only"
        checked={checked}
        aria-label={label}
        aria-busy={busy || undefined}
        disabled={disabled}
        onChange={(e) => {
          if (!busy) onChange(e.target.checked);
        }}
      />
      <span className={cx("absolute inset-0 rounded-full transition-colors peer-focus-visible:ring-2 peer-focus-visible:ring-accent", checked ? "bg-accent" : "bg-divider", disabled && "opacity-50")} />
      <span className={cx("absolute top-[3px] start-[3px] h-[14px] w-[14px] rounded-full bg-white shadow transition-transform", checked && "translate-x-[14px] rtl:-translate-x-[14px]")} />
    </label>
  );
}

export function ToggleRow({ label, description, checked, onChange, disabled, busy }: { label: string; description?: ReactNode } & SwitchProps) {
  return (
    <SettingRow title={label} description={description} disabled={disabled}>
      <Switch checked={checked} onChange={onChange} label={label} disabled={disabled} busy={busy} />
    </SettingRow>
  );
}

export type DropdownOption = { value: string; label: string; disabled?: boolean };

// A button that opens a list box of options. The list takes the keyboard focus while open: the
// arrow keys, Home and End move, letters jump, Enter or Space chooses, Escape closes; both give
// the focus back to the button. While `busy` (a choice is being stored) the button keeps the focus
// and opens nothing; a disabled button would drop the focus to the page.
export function Dropdown({ options, selectedValue, onSelect, placeholder, disabled, busy, onRefresh, label }: { options: DropdownOption[]; selectedValue: string | null | undefined; onSelect: (value: string) => void; placeholder?: string; disabled?: boolean; busy?: boolean; onRefresh?: () => void; label?: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const optionId = (i: number) => `${listId}-option-${i}`;
  const selectedIndex = options.findIndex((o) => o.value === selectedValue);
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const keys = useListKeys({
    items: options,
    choose: (i) => {
      onSelect(options[i].value);
      close(true);
    },
    close: () => close(true),
  });
  const show = (active: number) => {
    if (disabled || busy) return;
    onRefresh?.();
    keys.setActive(active);
    setOpen(true);
  };
  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  useEffect(() => {
    if (open && keys.active >= 0) document.getElementById(optionId(keys.active))?.scrollIntoView?.({ block: "nearest" });
  });
  const selected = options[selectedIndex];
  const activeIndex = keys.active < options.length ? keys.active : -1;
  return (
    <div ref={root} className="relative min-w-[180px]">
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={label}
        aria-busy={busy || undefined}
        disabled={disabled}
        className="flex w-full items-center justify-between gap-2 rounded-md border border-divider bg-panel px-3 py-1.5 text-start text-[13px] focus-visible:outline-2 focus-visible:outline-accent disabled:cursor-not-allowed disabled:opacity-50 aria-busy:cursor-progress aria-busy:opacity-50"
        onClick={() => (open ? close(false) : show(selectedIndex >= 0 ? selectedIndex : (stepIndex(options, -1, "Home") ?? -1)))}
        onKeyDown={(e) => {
          if (open || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
          e.preventDefault();
          show(selectedIndex >= 0 ? selectedIndex : (stepIndex(options, -1, e.key === "ArrowDown" ? "Home" : "End") ?? -1));
        }}
      >
        {selected ? <OutsideText className="truncate" text={selected.label} /> : <span className="truncate">{placeholder ?? "Select an option..."}</span>}
        <ChevronDownIcon className={cx("transition-transform", open && "rotate-180")} />
      </button>
      {open ? (
        <ul
          ref={list}
          id={listId}
          role="listbox"
          tabIndex={-1}
          aria-label={label}
          aria-activedescendant={activeIndex >= 0 ? optionId(activeIndex) : undefined}
          className="absolute z-20 mt-1 max-h-[15rem] w-full overflow-y-auto rounded-md border border-divider bg-panel py-1 shadow-lg outline-none"
          onKeyDown={(e) => {
            if (e.key === "Tab") return close(false);
            if (keys.onKey(e)) e.preventDefault();
          }}
          onBlur={(e) => {
            if (!root.current?.contains(e.relatedTarget as Node | null)) setOpen(false);
          }}
        >
          {options.length === 0 ? <li className="px-3 py-1.5 text-[13px] text-muted">{t("common.noOptionsFound")}</li> : null}
          {options.map((o, i) => (
            <li
              key={o.value}
              id={optionId(i)}
              role="option"
              aria-selected={o.value === selectedValue}
              aria-disabled={o.disabled || undefined}
              data-active={i === activeIndex || undefined}
              className={cx("cursor-pointer px-3 py-1.5 text-[13px] break-words", o.value === selectedValue && "bg-accent-tint font-medium", i === activeIndex && "outline-2 -outline-offset-2 outline-accent", o.disabled && "cursor-not-allowed opacity-50")}
              onMouseMove={() => {
                if (!o.disabled && i !== activeIndex) keys.setActive(i);
              }}
              onClick={() => {
                if (o.disabled) return;
                onSelect(o.value);
                close(true);
              }}
            >
              <OutsideText text={o.label} />
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function SliderRow({ value, onChange, min, max, step = 0.01, label, description, disabled, showValue = true, format = (v: number) => v.toFixed(2) }: { value: number; onChange: (v: number) => void; min: number; max: number; step?: number; label: string; description?: ReactNode; disabled?: boolean; showValue?: boolean; format?: (v: number) => string }) {
  const fill = max > min ? ((value - min) / (max - min)) * 100 : 0;
  return (
    <SettingRow title={label} description={description} disabled={disabled}>
      <div className="flex items-center gap-2">
        <input
          type="range"
          aria-label={label}
          // Filled from the start of the line, where a right-to-left page puts the minimum too.
          className="min-w-[160px] accent-[var(--color-accent)] [background:linear-gradient(to_right,var(--color-accent)_var(--fill),var(--color-divider)_var(--fill))] rtl:[background:linear-gradient(to_left,var(--color-accent)_var(--fill),var(--color-divider)_var(--fill))]"
          style={{ "--fill": `${fill}%` } as CSSProperties}
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(Number(e.target.value))}
        />
        {showValue ? <span className="w-12 text-end text-[12px] tabular-nums">{format(value)}</span> : null}
      </div>
    </SettingRow>
  );
}

export function TextField({ variant = "default", className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { variant?: "default" | "compact" }) {
  return <input {...rest} className={cx("rounded-md border border-divider bg-panel text-[13px] disabled:opacity-50", variant === "compact" ? "px-2 py-1" : "px-3 py-1.5", className)} />;
}

export function TextArea({ variant = "default", className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement> & { variant?: "default" | "compact" }) {
  return <textarea {...rest} className={cx("resize-y rounded-md border border-divider bg-panel px-3 py-2 text-[13px]", variant === "compact" ? "min-h-[80px]" : "min-h-[100px]", className)} />;
}

export type ButtonVariant = "primary" | "primary-soft" | "secondary" | "danger" | "danger-ghost" | "ghost";
const BUTTON_VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-accent text-on-accent",
  "primary-soft": "bg-accent-tint text-accent-text",
  secondary: "bg-panel border border-divider",
  danger: "bg-status-error text-white",
  "danger-ghost": "text-status-error",
  ghost: "",
};
const BUTTON_SIZES = { sm: "text-[12px] px-2 py-1", md: "text-[13px] px-3 py-1.5", lg: "text-base px-4 py-2" };

export function Button({ variant = "primary", size = "md", className, type = "button", title, ...rest }: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: keyof typeof BUTTON_SIZES }) {
  return (
    <button
      type={type}
      title={tooltipText(title)}
      {...rest}
      className={cx("inline-flex items-center justify-center gap-1.5 rounded-md font-medium focus-visible:outline-2 focus-visible:outline-accent disabled:cursor-not-allowed disabled:opacity-50", BUTTON_VARIANTS[variant], BUTTON_SIZES[size], className)}
    />
  );
}

export function Badge({ variant = "primary", children }: { variant?: "primary" | "success" | "secondary"; children: ReactNode }) {
  const tone = variant === "primary" ? "bg-accent-tint text-accent-text" : variant === "success" ? "bg-hero text-hero-accent" : "bg-inset text-muted";
  return <span className={cx("inline-flex items-center gap-1 rounded-full px-2 py-px text-[12px] font-medium", tone)}>{children}</span>;
}

export function ResetButton({ onClick, disabled, label }: { onClick: () => void; disabled?: boolean; label?: string }) {
  const { t } = useTranslation();
  const name = label ?? t("common.resetToDefault");
  return (
    <button type="button" aria-label={name} title={tooltipText(name)} disabled={disabled} onClick={onClick} className="rounded p-1 text-muted hover:text-text disabled:pointer-events-none disabled:opacity-40">
      <ResetIcon size={14} />
    </button>
  );
}

export function LinkButton({ leading, trailing, hero, className, children, type = "button", title, ...rest }: ButtonHTMLAttributes<HTMLButtonElement> & { leading?: ReactNode; trailing?: ReactNode; hero?: boolean }) {
  return (
    <button
      type={type}
      title={tooltipText(title)}
      {...rest}
      className={cx("inline-flex items-center gap-1 text-[12px] hover:underline disabled:opacity-50 disabled:hover:no-underline", hero ? "text-hero-accent" : "text-accent-text", className)}
    >
      {leading}
      {children}
      {trailing}
    </button>
  );
}

// Options side by side, one of them chosen; the arrow keys choose the next one. While `busy` (a
// choice is being stored) the options keep the focus and change nothing, as the dropdown does.
export function SegmentedControl({ options, value, onChange, label, labelledBy, disabled, busy, width = "fill" }: { options: { value: string; label: string }[]; value: string; onChange: (v: string) => void; label?: string; labelledBy?: string; disabled?: boolean; busy?: boolean; width?: "fill" | "content" }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const current = Math.max(0, options.findIndex((o) => o.value === value));
  const onKey = (e: KeyboardEvent) => {
    const rtl = getComputedStyle(e.currentTarget).direction === "rtl" || document.documentElement.dir === "rtl";
    const forward = e.key === "ArrowDown" || e.key === (rtl ? "ArrowLeft" : "ArrowRight");
    const back = e.key === "ArrowUp" || e.key === (rtl ? "ArrowRight" : "ArrowLeft");
    if (!forward && !back) return;
    e.preventDefault();
    if (busy) return;
    const next = (current + (forward ? 1 : -1) + options.length) % options.length;
    onChange(options[next].value);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} aria-labelledby={labelledBy} aria-busy={busy || undefined} onKeyDown={onKey} className={cx("inline-flex rounded-md border border-divider p-0.5 aria-busy:cursor-progress aria-busy:opacity-50", width === "fill" && "w-full")}>
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={i === current}
          tabIndex={i === current ? 0 : -1}
          disabled={disabled}
          onClick={() => {
            if (!busy) onChange(o.value);
          }}
          className={cx("flex-1 rounded px-3 py-1 text-[13px]", i === current ? "bg-panel font-medium shadow-sm" : "text-muted")}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

const ALERT_ICONS = { error: AlertCircleIcon, warning: WarningIcon, info: InfoIcon, success: CheckCircleIcon };
const ALERT_TONES = { error: "text-status-error bg-status-error/10", warning: "text-status-warn bg-status-warn/10", info: "text-accent-text bg-accent-tint", success: "text-hero-accent bg-hero" };

export function AlertBox({ variant = "error", contained, children }: { variant?: keyof typeof ALERT_ICONS; contained?: boolean; children: ReactNode }) {
  const Icon = ALERT_ICONS[variant];
  return (
    <div role={variant === "error" ? "alert" : "status"} className={cx("flex gap-2 p-3 text-[13px]", ALERT_TONES[variant], !contained && "rounded-lg")}>
      <Icon size={16} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export function OnboardingLockup({ width = 120 }: { width?: number }) {
  const font = width / 4.2;
  return (
    <span className="inline-flex items-center font-semibold tracking-[-0.03em] whitespace-nowrap" style={{ fontSize: font, gap: 0.32 * font }}>
      <BrandMark width={Math.round(font * 1.15)} className="text-accent-text" />
      {brand.name}
    </span>
  );
}
