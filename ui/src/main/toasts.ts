// Transient notices of the main window, drawn by the shell's toast area.
import type { ReactNode } from "react";
import { toast } from "sonner";

// The title is a text, or a translated text with outside values in elements of their own.
export type Notice = { title: ReactNode; description?: string };

export const notify = {
  error: ({ title, description }: Notice) => toast.error(title, { description }),
  warning: ({ title, description }: Notice) => toast.warning(title, { description }),
  success: ({ title, description }: Notice) => toast.success(title, { description }),
  info: ({ title, description }: Notice) => toast.info(title, { description }),
  plain: ({ title, description }: Notice) => toast(title, { description }),
};
