// Keeps the page's own window above the others, or not.
import { invoke } from "..";

export function setWindowAlwaysOnTop(value: boolean): Promise<void> {
  return invoke("plugin:window|set_always_on_top", { value });
}
