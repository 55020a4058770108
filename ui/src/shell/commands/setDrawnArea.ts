// Tells the page's own window where its page draws (a box with round corners, in logical pixels
// of the window; none: all of it). The answer: whether the window is now cut to that box, which it
// is on a screen without a compositor, where the rest would show black.
import { invoke } from "..";

export type DrawnArea = { x: number; y: number; width: number; height: number; radius: number };

export function setDrawnArea(area: DrawnArea | null): Promise<boolean> {
  return invoke<boolean>("plugin:window|set_drawn_area", area ?? {});
}
