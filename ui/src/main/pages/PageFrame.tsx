// The frame these pages draw in until they take the window's shared controls: a header with title,
// subtitle and action, and titled sections.
import { forwardRef, useEffect, useRef, type ReactNode } from "react";

export function PageFrame({ title, subtitle, action, children }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode; children?: ReactNode }) {
  return (
    <div className="mx-auto flex w-full max-w-[1250px] flex-col gap-[18px] px-[22px] pt-[21px] pb-10 min-[1000px]:gap-6 min-[1000px]:px-[38px] min-[1000px]:pt-[35px]">
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-[23px] font-[610] tracking-[-0.045em] min-[1000px]:text-[32px]">{title}</h1>
          {subtitle ? <p className="text-[12px] text-muted min-[1000px]:text-[14px]">{subtitle}</p> : null}
        </div>
        {action}
      </header>
      {children}
    </div>
  );
}

type SectionProps = { title: ReactNode; description?: ReactNode; action?: ReactNode; children?: ReactNode; id?: string; tabIndex?: number };

export const Section = forwardRef<HTMLElement, SectionProps>(function Section({ title, description, action, children, id, tabIndex }, ref) {
  return (
    <section ref={ref} id={id} tabIndex={tabIndex} aria-label={typeof title === "string" ? title : undefined} className="flex flex-col gap-2 border-t border-divider pt-[15px] first:border-t-0 min-[1000px]:pt-6">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-[15px] font-[610] min-[1000px]:text-[18px]">{title}</h2>
        {action}
      </div>
      {description ? <p className="max-w-[72ch] text-[12px] text-muted min-[1000px]:text-[13px]">{description}</p> : null}
      {children}
    </section>
  );
});

export function Switch({ checked, onChange, label, busy, disabled }: { checked: boolean; onChange: (v: boolean) => void; label: string; busy?: boolean; disabled?: boolean }) {
  return (
    <input
      type="checkbox"
      role="switch"
      aria-label={label}
      aria-busy={busy || undefined}
      checked={checked}
      disabled={disabled}
      onChange={(e) => !busy && onChange(e.target.checked)}
      className="h-5 w-[34px] cursor-pointer accent-[var(--color-accent)] disabled:cursor-not-allowed"
    />
  );
}

export function ToggleRow({ label, description, ...rest }: { label: string; description?: ReactNode; checked: boolean; onChange: (v: boolean) => void; busy?: boolean; disabled?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-4 py-[10px]">
      <div>
        <h3 className="text-[13px] font-medium">{label}</h3>
        {description ? <p className="max-w-[62ch] text-[12px] text-muted">{description}</p> : null}
      </div>
      <Switch label={label} {...rest} />
    </div>
  );
}

export const BUTTON = {
  primary: "rounded-md bg-accent px-3 py-1.5 text-[13px] text-white disabled:cursor-not-allowed disabled:opacity-50",
  secondary: "rounded-md border border-divider bg-panel px-3 py-1.5 text-[13px] disabled:cursor-not-allowed disabled:opacity-50",
  danger: "rounded-md bg-red-600 px-3 py-1.5 text-[13px] text-white disabled:opacity-50",
  link: "text-[12px] text-accent-text hover:underline disabled:opacity-50 disabled:no-underline",
  icon: "rounded p-1 text-muted hover:text-text disabled:cursor-not-allowed disabled:opacity-40",
};

// A modal dialog on the platform's own <dialog>: it keeps the focus inside, gives it back on
// closing, and closes on Escape or a press beside it unless told not to.
export function Dialog({ open, title, description, children, footer, onClose, closeLabel, dismissible = true, closeOnBackdrop = true, className }: { open: boolean; title: ReactNode; description?: ReactNode; children?: ReactNode; footer?: ReactNode; onClose: () => void; closeLabel: string; dismissible?: boolean; closeOnBackdrop?: boolean; className?: string }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal();
    if (!open && d.open) d.close();
  }, [open]);
  if (!open) return null;
  return (
    <dialog
      ref={ref}
      aria-labelledby="dialog-title"
      onCancel={(e) => {
        e.preventDefault();
        if (dismissible) onClose();
      }}
      onMouseDown={(e) => e.target === e.currentTarget && dismissible && closeOnBackdrop && onClose()}
      className={`m-auto max-h-[calc(100vh-2rem)] w-full max-w-[32rem] rounded-lg border border-divider bg-panel p-0 text-text backdrop:bg-black/50 ${className ?? ""}`}
    >
      <div className="flex flex-col gap-3 p-4">
        <header className="flex items-start justify-between gap-2">
          <div>
            <h2 id="dialog-title" className="text-[15px] font-[610]">
              {title}
            </h2>
            {description ? <p className="text-[12px] text-muted">{description}</p> : null}
          </div>
          {dismissible ? (
            <button type="button" aria-label={closeLabel} className={BUTTON.icon} onClick={onClose}>
              ✕
            </button>
          ) : null}
        </header>
        <div className="overflow-y-auto">{children}</div>
        {footer ? <footer className="flex justify-end gap-2">{footer}</footer> : null}
      </div>
    </dialog>
  );
}
