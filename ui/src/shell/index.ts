// The pages' only way to the native side: commands, events and the facts about the operating
// system, over the bridge that the desktop shell injects as window.__CORVANE__. The shell's own
// commands (events sent, the page's own window) each have a module in ./commands, imported by the
// pages that call them: a window's bundle then names only the commands its grant allows.

export type EventRecord<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: EventRecord<T>) => void;
export type UnlistenFn = () => void;

type Envelope = { status: "ok"; data: unknown } | { status: "error"; error: unknown };

export type OsFacts = { platform: string; type: string; locale: string | null };

type Bridge = {
  invoke(command: string, args?: Record<string, unknown>): Promise<Envelope>;
  listen(event: string, handler: (event: EventRecord<unknown>) => void): () => void;
  // The bridge also sends events; pages send theirs through shell/commands/emit instead.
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

// The size in logical pixels, as the window commands take it.
export function toLogical(size: Size): { width: number; height: number } {
  if (size.type === "Logical") return { width: size.width, height: size.height };
  const scale = window.devicePixelRatio || 1;
  return { width: size.width / scale, height: size.height / scale };
}

// The handler gets the page's window's new inner size in logical pixels.
export function onWindowResized(handler: EventHandler<{ width: number; height: number }>): Promise<UnlistenFn> {
  return listen("window://resized", handler);
}

// Elements carrying this attribute (or inside one) move the frameless window when dragged with the
// primary button (see shell/commands/startDragging).
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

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
