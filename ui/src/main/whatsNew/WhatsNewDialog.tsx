// One release note in a modal dialog; closing it in any way runs the dismiss action.
import { useTranslation } from "react-i18next";
import { ModalDialog } from "../controls/ModalDialog";
import type { ReleaseNote } from "./releaseNotes";
import { SafeMarkdown } from "./SafeMarkdown";

export function WhatsNewDialog({ note, open, onDismiss }: { note: ReleaseNote | null; open: boolean; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (!note) return null;
  return (
    <ModalDialog
      open={open}
      title={t("whatsNew.title", { version: note.version })}
      closeLabel={t("common.close")}
      onOpenChange={(next) => {
        if (!next) onDismiss();
      }}
    >
      <SafeMarkdown markdown={note.markdown} />
    </ModalDialog>
  );
}
