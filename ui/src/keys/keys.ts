// Key names of stored shortcuts ("ctrl+shift+space"): from keyboard events, and for display.

export type Platform = "macos" | "windows" | "linux" | "unknown";

export const KEY_ALIASES: Readonly<Record<string, string>> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  super: "Win",
  meta: "Win",
  command: "Cmd",
  cmd: "Cmd",
  esc: "Esc",
  escape: "Esc",
};

const NAMED_CODES: Readonly<Record<string, string>> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  CapsLock: "caps lock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "page up",
  PageDown: "page down",
  Insert: "insert",
  PrintScreen: "print screen",
  ScrollLock: "scroll lock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "num lock",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

type KeyEventLike = { code?: string; key?: string; keyCode?: number; which?: number };

function nameFromCode(code: string, platform: Platform): string {
  if (/^F\d+$/.test(code)) return code.toLowerCase();
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit(\d)$/.exec(code);
  if (m) return m[1];
  m = /^Numpad(\d)$/.exec(code);
  if (m) return `numpad ${m[1]}`;
  if (code === "AltLeft" || code === "AltRight") return platform === "macos" ? "option" : "alt";
  if (code === "MetaLeft" || code === "MetaRight" || code === "OSLeft" || code === "OSRight")
    return platform === "macos" ? "command" : "super";
  return NAMED_CODES[code] ?? code.toLowerCase();
}

function nameFromKey(key: string, platform: Platform): string {
  switch (key) {
    case "Control":
      return "ctrl";
    case "Alt":
      return platform === "macos" ? "option" : "alt";
    case "Shift":
      return "shift";
    case "Meta":
    case "OS":
      return platform === "macos" ? "command" : platform === "windows" ? "win" : "super";
    case "CapsLock":
      return "caps lock";
    case "ArrowUp":
      return "up";
    case "ArrowDown":
      return "down";
    case "ArrowLeft":
      return "left";
    case "ArrowRight":
      return "right";
    case "Escape":
      return "esc";
    case " ":
      return "space";
    default:
      return key.toLowerCase();
  }
}

export function keyNameFromEvent(event: KeyEventLike, platform: Platform): string {
  if (event.code) return nameFromCode(event.code, platform);
  if (event.key) return nameFromKey(event.key, platform);
  return `unknown-${event.keyCode ?? event.which ?? 0}`;
}

// "left shift" gives "shift"; any other name is unchanged.
export function stripSide(name: string): string {
  const words = name.split(" ");
  return words.length === 2 && (words[0] === "left" || words[0] === "right") ? words[1] : name;
}

function capitalise(part: string): string {
  if (part === "fn") return part;
  if (/^f\d+$/i.test(part) || [...part].length === 1) return part.toUpperCase();
  return part.replace(/(^|\s)(\S)/g, (_, space: string, c: string) => space + c.toUpperCase());
}

export function formatKeyPart(part: string): string {
  const p = part.trim();
  if (p === "") return "";
  if (p.endsWith("_left")) return `Left ${capitalise(p.slice(0, -5))}`;
  if (p.endsWith("_right")) return `Right ${capitalise(p.slice(0, -6))}`;
  return capitalise(p);
}

export function formatShortcut(binding: string | null | undefined): string {
  if (!binding) return "";
  return binding.split("+").map(formatKeyPart).join(" + ");
}

// One display name per keycap; an empty part after the first stands for the "+" key itself.
export function splitBindingKeys(binding: string | null | undefined): string[] {
  if (!binding) return [];
  const keys: string[] = [];
  binding.split("+").forEach((part, i) => {
    const p = part.trim();
    if (p !== "") keys.push(KEY_ALIASES[p.toLowerCase()] ?? formatKeyPart(p));
    else if (i > 0 && keys[keys.length - 1] !== "+") keys.push("+");
  });
  return keys;
}
