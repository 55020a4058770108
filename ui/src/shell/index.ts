// The pages' only way to the native side: commands, events, the page's own window and the facts
// about the operating system, over the bridge that the desktop shell injects as window.__CORVANE__.

export type EventRecord<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: EventRecord<T>) => void;
export type UnlistenFn = () => void;

type Envelope = { status: "ok"; data: unknown } | { status: "error"; error: unknown };

export type OsFacts = { platform: string; type: string; locale: string | null };

type Bridge = {
  invoke(command: string, args?: Record<string, unknown>): Promise<Envelope>;
  listen(event: string, handler: (event: EventRecord<unknown>) => void): () => void;
  emit(event: string, payload: unknown): Promise<void>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  os?: OsFacts;
};

declare global {
  interface Window {
    __CORVANE__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__CORVANE__;
  if (!b) throw new Error("The desktop shell's bridge is not available in this page");
  return b;
}

// Runs a native command: its data, or a rejection with the command's error.
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const envelope = await bridge().invoke(command, args);
  if (envelope.status === "error") throw envelope.error;
  return envelope.data as T;
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen(event, handler as EventHandler<unknown>);
}

export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let done = false;
  const stop = bridge().listen(event, (record) => {
    if (done) return;
    done = true;
    stop();
    (handler as EventHandler<unknown>)(record);
  });
  return stop;
}

// To every window's page and to the native listeners.
export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload === undefined ? null : payload);
}

// To the pages of the windows with that label only.
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emitTo(label, event, payload === undefined ? null : payload);
}

export class LogicalSize {
  readonly type = "Logical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}

export class PhysicalSize {
  readonly type = "Physical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}

export type Size = LogicalSize | PhysicalSize;

function toLogical(size: Size): { width: number; height: number } {
  if (size.type === "Logical") return { width: size.width, height: size.height };
  const scale = window.devicePixelRatio || 1;
  return { width: size.width / scale, height: size.height / scale };
}

const RESIZED_EVENT = "window://resized";

// The page's own window; every operation acts on the window that shows the calling page.
export class CurrentWindow {
  hide(): Promise<void> {
    return invoke("plugin:window|hide");
  }
  setSize(size: Size): Promise<void> {
    return invoke("plugin:window|set_size", toLogical(size));
  }
  // Without a size the window has no minimum.
  setMinSize(size: Size | null): Promise<void> {
    return invoke("plugin:window|set_min_size", size ? toLogical(size) : {});
  }
  setResizable(value: boolean): Promise<void> {
    return invoke("plugin:window|set_resizable", { value });
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return invoke("plugin:window|set_always_on_top", { value });
  }
  isMaximized(): Promise<boolean> {
    return invoke("plugin:window|is_maximized");
  }
  minimize(): Promise<void> {
    return invoke("plugin:window|minimize");
  }
  toggleMaximize(): Promise<void> {
    return invoke("plugin:window|toggle_maximize");
  }
  startDragging(): Promise<void> {
    return invoke("plugin:window|start_dragging");
  }
  // The handler gets the new inner size in logical pixels.
  onResized(handler: EventHandler<{ width: number; height: number }>): Promise<UnlistenFn> {
    return listen(RESIZED_EVENT, handler);
  }
}

const current = new CurrentWindow();

export function getCurrentWindow(): CurrentWindow {
  return current;
}

export function getCurrentWebviewWindow(): CurrentWindow {
  return current;
}

// Elements carrying this attribute (or inside one) move the frameless window when dragged with the
// primary button; buttons and fields inside the region keep their clicks.
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

function startDragFrom(event: MouseEvent) {
  if (event.button !== 0 || event.detail > 1) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("button, input, textarea, select, a, [contenteditable]")) return;
  if (!target.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return;
  event.preventDefault();
  current.startDragging().catch(() => {});
}

let dragInstalled = false;
export function installDragRegions(doc: Document = document) {
  if (dragInstalled) return;
  dragInstalled = true;
  doc.addEventListener("mousedown", startDragFrom);
}

function osFacts(): OsFacts {
  return window.__CORVANE__?.os ?? { platform: "unknown", type: "unknown", locale: null };
}

// "linux" on this system.
export function platform(): string {
  return osFacts().platform;
}

export function type(): string {
  return osFacts().type;
}

// The operating system's locale as a BCP 47 tag, or null when none is set.
export async function locale(): Promise<string | null> {
  return osFacts().locale;
}
