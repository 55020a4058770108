// Hides the page's own window.
import { invoke } from "..";

export function hideWindow(): Promise<void> {
  return invoke("plugin:window|hide");
}
