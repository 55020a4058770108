// Whether the user may resize the page's own window.
import { invoke } from "..";

export function setWindowResizable(value: boolean): Promise<void> {
  return invoke("plugin:window|set_resizable", { value });
}
