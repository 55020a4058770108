// Resizes the page's own window.
import { invoke, toLogical, type Size } from "..";

export function setWindowSize(size: Size): Promise<void> {
  return invoke("plugin:window|set_size", toLogical(size));
}
