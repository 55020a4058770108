// What every page does first: the translations start in English and follow the settings' language
// without holding up the first render. (Pages that mark drag regions install them themselves:
// shell/commands/startDragging.)
import { syncLanguageFromSettings } from "./i18n";

export function startPage() {
  void syncLanguageFromSettings();
}
