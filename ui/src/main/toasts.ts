// Transient notices of the main window, drawn by the shell's toast area.
import { toast } from "sonner";

export type Notice = { title: string; description?: string };

export const notify = {
  error: ({ title, description }: Notice) => toast.error(title, { description }),
  warning: ({ title, description }: Notice) => toast.warning(title, { description }),
  success: ({ title, description }: Notice) => toast.success(title, { description }),
  info: ({ title, description }: Notice) => toast.info(title, { description }),
  plain: ({ title, description }: Notice) => toast(title, { description }),
};
