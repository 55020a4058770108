// A modal dialog over the whole window: focus kept inside, given back on close to the control that
// had it when the dialog opened (or to the one the page names, when the dialog's answer removed
// that control), Escape and the backdrop close it when it is dismissible. Its body scrolls from the
// keyboard: it takes the focus when the dialog opens (unless the dialog names another element), so
// Page Down, the arrows and Space scroll a long text at once, and it is a tab stop while it overflows.
import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { CloseIcon } from "../icons";
import { useScrollRegion } from "./scrollRegion";

const FOCUSABLE = 'a[href], button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[aria-hidden="true"]') && el.getClientRects().length > 0);
}

export type ModalDialogProps = {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  onOpenChange: (open: boolean) => void;
  closeLabel?: string;
  dismissible?: boolean;
  closeOnBackdrop?: boolean;
  showCloseButton?: boolean;
  initialFocus?: RefObject<HTMLElement | null>;
  // Where the focus goes once the dialog has closed, in place of the control that opened it (none:
  // that control). Asked in the frame after the close, so it may name what the close brought.
  returnFocus?: () => HTMLElement | null | undefined;
  className?: string;
};

// The element that has the focus, when it is one that can take it back.
function focusedElement(): HTMLElement | null {
  const el = document.activeElement;
  return el instanceof HTMLElement && el !== document.body ? el : null;
}

// Gives the focus back after a close: to the opener at once while it is still there, then, in the
// next frame, to the place the page names, or to the opener if the close's change kept it.
function giveFocusBack(opener: HTMLElement | null, elsewhere: (() => HTMLElement | null | undefined) | undefined) {
  if (opener?.isConnected) opener.focus();
  requestAnimationFrame(() => {
    const target = elsewhere?.() ?? (opener?.isConnected ? opener : null);
    if (target && target !== document.activeElement) target.focus();
  });
}

export function ModalDialog({ open, title, description, children, footer, onOpenChange, closeLabel, dismissible = true, closeOnBackdrop = true, showCloseButton = true, initialFocus, returnFocus, className }: ModalDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const descriptionId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const scrollRegion = useScrollRegion(body);
  // The control that opened the dialog, read as the dialog first renders open: before an element
  // of the dialog takes the focus (autoFocus) as it appears, and before the effects run.
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opener.current = focusedElement();
  wasOpen.current = open;
  const elsewhere = useRef(returnFocus);
  elsewhere.current = returnFocus;

  useEffect(() => {
    if (!open) return;
    const back = opener.current;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    // An element of the dialog that took the focus as it appeared (autoFocus) keeps it.
    const frame = requestAnimationFrame(() => {
      if (!initialFocus?.current && dialog.current?.contains(document.activeElement)) return;
      (initialFocus?.current ?? body.current ?? dialog.current)?.focus();
    });
    return () => {
      cancelAnimationFrame(frame);
      document.body.style.overflow = overflow;
      giveFocusBack(back, elsewhere.current);
    };
  }, [open, initialFocus]);

  if (!open) return null;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      if (dismissible) onOpenChange(false);
      return;
    }
    if (e.key !== "Tab" || !dialog.current) return;
    const items = focusableIn(dialog.current);
    e.preventDefault();
    if (items.length === 0) return dialog.current.focus();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
    items[next].focus();
  };

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && dismissible && closeOnBackdrop) onOpenChange(false);
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={`flex max-h-[calc(100vh-2rem)] w-full max-w-[32rem] flex-col rounded-xl border border-hairline bg-panel shadow-xl outline-none min-[640px]:max-h-[calc(100vh-3rem)] ${className ?? ""}`}
      >
        <div className="flex items-start justify-between gap-3 px-5 pt-4">
          <div className="min-w-0 flex-1">
            {/* A title that names something (a phrase's trigger) keeps to three lines. */}
            <h2 id={titleId} className="name-wrap line-clamp-3 text-[15px] font-[610]">
              {title}
            </h2>
            {description ? (
              <p id={descriptionId} className="name-wrap text-[13px] text-muted">
                {description}
              </p>
            ) : null}
          </div>
          {dismissible && showCloseButton ? (
            <button type="button" aria-label={closeLabel ?? t("common.close")} onClick={() => onOpenChange(false)} className="shrink-0 rounded p-1 text-muted hover:text-text">
              <CloseIcon size={16} />
            </button>
          ) : null}
        </div>
        <div
          ref={scrollRegion}
          aria-labelledby={titleId}
          role="region"
          className="min-h-0 flex-1 overflow-y-auto px-5 py-3 outline-none focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-inset [mask-image:linear-gradient(to_bottom,transparent,black_10px,black_calc(100%-20px),transparent)]"
        >
          {children}
        </div>
        {footer ? <div className="flex justify-end gap-2 px-5 pb-4">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
