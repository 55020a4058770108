// Maximizes the page's own window, or restores it when it is maximized.
import { invoke } from "..";

export function toggleWindowMaximize(): Promise<void> {
  return invoke("plugin:window|toggle_maximize");
}
