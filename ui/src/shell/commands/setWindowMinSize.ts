// The page's own window's minimum size; without a size the window has no minimum.
import { invoke, toLogical, type Size } from "..";

export function setWindowMinSize(size: Size | null): Promise<void> {
  return invoke("plugin:window|set_min_size", size ? toLogical(size) : {});
}
