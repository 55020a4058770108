// What every page does first: the translations start in English and follow the settings' language
// without holding up the first render; dragging marked regions moves the window.
import { syncLanguageFromSettings } from "./i18n";
import { installDragRegions } from "./shell";

export function startPage() {
  void syncLanguageFromSettings();
  installDragRegions();
}
