// Whether the page's own window is maximized.
import { invoke } from "..";

export function isWindowMaximized(): Promise<boolean> {
  return invoke("plugin:window|is_maximized");
}
