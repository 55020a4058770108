// The phrase pack waiting for the user's confirmation (or the error of the last attempt), one per
// page life, shared by the import dialog and the pages that open the file picker.
import { useSyncExternalStore } from "react";
import { commands, type PhraseImportPreview } from "../../../bindings";
import { ExternalStore } from "../../stores/externalStore";

export type ImportState = { preview: PhraseImportPreview | null; error: string | null };

class ImportStore extends ExternalStore<ImportState> {
  constructor() {
    super({ preview: null, error: null });
  }
  show = (preview: PhraseImportPreview) => this.set({ preview, error: null });
  fail = (error: string) => this.set({ preview: null, error });
  clear = () => this.set({ preview: null, error: null });
}

export const importStore = new ImportStore();
export const useImportState = () => useSyncExternalStore(importStore.subscribe, importStore.getSnapshot);

// Opens the file picker for a phrase pack; the chosen pack waits in the dialog.
export async function pickPhrasePackFile(t: (key: string) => string) {
  try {
    const r = await commands.pickPhraseImportFile(t("phraseImport.pickerTitle"), t("phraseImport.pickerFilter"));
    if (r.status === "error") importStore.fail(r.error);
    else if (r.data) importStore.show(r.data);
  } catch (e) {
    importStore.fail(e instanceof Error ? e.message : String(e));
  }
}

export async function fetchPendingImport() {
  try {
    const r = await commands.getPendingPhraseImport();
    if (r.status !== "ok") return;
    if (r.data.error) importStore.fail(r.data.error);
    else if (r.data.preview) importStore.show(r.data.preview);
  } catch {
    // a failed query leaves whatever is shown
  }
}
