// Minimizes the page's own window.
import { invoke } from "..";

export function minimizeWindow(): Promise<void> {
  return invoke("plugin:window|minimize");
}
