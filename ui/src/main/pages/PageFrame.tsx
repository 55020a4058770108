// The page frame and controls these pages use, as the window's shared controls draw them.
import { forwardRef, type ReactNode, type Ref } from "react";
import { SettingsPage, SettingsSection } from "../controls/controls";
import { ModalDialog } from "../controls/ModalDialog";

export const PageFrame = SettingsPage;

type SectionProps = { title: ReactNode; description?: ReactNode; action?: ReactNode; children?: ReactNode; id?: string; tabIndex?: number };

// A section that other parts of the page can scroll to and focus.
export const Section = forwardRef<HTMLElement, SectionProps>(function Section({ tabIndex, id, ...rest }, ref) {
  if (tabIndex === undefined && !ref) return <SettingsSection id={id} {...rest} />;
  return (
    <div ref={ref as Ref<HTMLDivElement>} id={id} tabIndex={tabIndex} className="outline-none">
      <SettingsSection {...rest} />
    </div>
  );
});

export { Switch, ToggleRow } from "../controls/controls";

export const BUTTON = {
  primary: "rounded-md bg-accent px-3 py-1.5 text-[13px] text-white disabled:cursor-not-allowed disabled:opacity-50",
  secondary: "rounded-md border border-divider bg-panel px-3 py-1.5 text-[13px] disabled:cursor-not-allowed disabled:opacity-50",
  danger: "rounded-md bg-red-600 px-3 py-1.5 text-[13px] text-white disabled:opacity-50",
  link: "text-[12px] text-accent-text hover:underline disabled:opacity-50 disabled:no-underline",
  icon: "rounded p-1 text-muted hover:text-text disabled:cursor-not-allowed disabled:opacity-40",
};

export function Dialog({ open, onClose, dismissible = true, ...rest }: { open: boolean; title: ReactNode; description?: ReactNode; children?: ReactNode; footer?: ReactNode; onClose: () => void; closeLabel: string; dismissible?: boolean; closeOnBackdrop?: boolean; returnFocus?: () => HTMLElement | null | undefined; className?: string }) {
  return <ModalDialog open={open} dismissible={dismissible} onOpenChange={(o) => !o && onClose()} {...rest} />;
}
