// What a shortcut capture has collected: keys held now and keys pressed so far, in order.
export const MODIFIER_NAMES = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export const isModifier = (name: string) => MODIFIER_NAMES.has(name.toLowerCase());

// Modifiers first, each group in the order pressed.
export function bindingText(captured: readonly string[]): string {
  return [...captured.filter(isModifier), ...captured.filter((k) => !isModifier(k))].join("+");
}

export class KeyCapture {
  private held = new Set<string>();
  private captured: string[] = [];

  get keys(): readonly string[] {
    return this.captured;
  }

  // False for a repeat of a key that is still held.
  down(name: string): boolean {
    if (this.held.has(name)) return false;
    this.held.add(name);
    if (!this.captured.includes(name)) this.captured.push(name);
    return true;
  }

  // The finished combination once every key is up, else null.
  up(name: string): string | null {
    this.held.delete(name);
    return this.held.size === 0 && this.captured.length > 0 ? bindingText(this.captured) : null;
  }

  reset() {
    this.held.clear();
    this.captured = [];
  }
}
