// The window's size and manners in each of its three layouts.
import { LogicalSize } from "../shell";
import { setWindowAlwaysOnTop } from "../shell/commands/setWindowAlwaysOnTop";
import { setWindowMinSize } from "../shell/commands/setWindowMinSize";
import { setWindowResizable } from "../shell/commands/setWindowResizable";
import { setWindowSize } from "../shell/commands/setWindowSize";

export type WindowMode = "full" | "bar" | "mini";

export const WINDOW_MODES: Record<WindowMode, { min: [number, number]; size: [number, number]; resizable: boolean; onTop: boolean }> = {
  full: { min: [640, 520], size: [860, 640], resizable: true, onTop: false },
  bar: { min: [300, 40], size: [372, 44], resizable: false, onTop: true },
  mini: { min: [124, 40], size: [124, 40], resizable: false, onTop: true },
};

export const QUICK_CHAT_SIZE: [number, number] = [372, 440];

export async function applyWindowMode(mode: WindowMode) {
  const m = WINDOW_MODES[mode];
  const min = new LogicalSize(...m.min);
  const size = new LogicalSize(...m.size);
  if (mode === "full") {
    await setWindowAlwaysOnTop(false);
    await setWindowResizable(true);
    await setWindowMinSize(min);
    await setWindowSize(size);
    return;
  }
  await setWindowMinSize(min);
  await setWindowResizable(false);
  await setWindowSize(size);
  await setWindowAlwaysOnTop(true);
}
