// How the keyboard moves through a list of options (dropdowns, searchable lists): the arrow keys,
// Home and End step over disabled options, and typed letters jump to the next option whose label
// starts with them.
import { useCallback, useRef, useState, type KeyboardEvent } from "react";
import { unisolate } from "../../outsideText";

export type ListItem = { label: string; disabled?: boolean };

// Letters typed within this time make one search text.
export const TYPE_AHEAD_MS = 500;

// The enabled option a navigation key leads to from `from` (-1: none active), or null when the
// key is not one of them or no option is enabled. Up and Down stop at the ends.
export function stepIndex(items: readonly ListItem[], from: number, key: string): number | null {
  const enabled = (i: number) => i >= 0 && i < items.length && !items[i].disabled;
  const scan = (start: number, step: 1 | -1) => {
    for (let i = start; i >= 0 && i < items.length; i += step) if (enabled(i)) return i;
    return null;
  };
  switch (key) {
    case "ArrowDown":
      return (from < 0 ? scan(0, 1) : scan(from + 1, 1)) ?? (enabled(from) ? from : scan(0, 1));
    case "ArrowUp":
      return (from < 0 ? scan(items.length - 1, -1) : scan(from - 1, -1)) ?? (enabled(from) ? from : scan(items.length - 1, -1));
    case "Home":
      return scan(0, 1);
    case "End":
      return scan(items.length - 1, -1);
    default:
      return null;
  }
}

// The enabled option whose label (read without its isolate marks) starts with `text`, searching
// from the one after `from` and wrapping; a text of one repeated letter cycles through the options
// starting with that letter.
export function matchIndex(items: readonly ListItem[], from: number, text: string): number | null {
  const wanted = text.toLocaleLowerCase();
  const repeated = [...wanted].every((c) => c === wanted[0]);
  const prefix = repeated ? wanted[0] : wanted;
  // A longer text keeps the current option while it still matches.
  const start = repeated ? from + 1 : Math.max(from, 0);
  for (let k = 0; k < items.length; k++) {
    const i = (start + k + items.length) % items.length;
    if (!items[i].disabled && unisolate(items[i].label).trim().toLocaleLowerCase().startsWith(prefix)) return i;
  }
  return null;
}

// Collects typed letters into one search text while they come within TYPE_AHEAD_MS of each other.
export class TypeAhead {
  private text = "";
  private last = -Infinity;

  add(char: string, now: number): string {
    this.text = now - this.last <= TYPE_AHEAD_MS ? this.text + char : char;
    this.last = now;
    return this.text;
  }

  // True while a search text is being typed (a space then belongs to it).
  typing(now: number): boolean {
    return this.text !== "" && now - this.last <= TYPE_AHEAD_MS;
  }
}

// A printable character typed without Ctrl, Alt or Meta.
export function typedCharacter(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): string | null {
  return e.key.length > 0 && [...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey ? e.key : null;
}

export type ListKeyHandling = {
  // The active option (-1: none), as aria-activedescendant names it.
  active: number;
  setActive: (i: number) => void;
  // Handles a key of the list; true when the key was used (its default is then prevented).
  onKey: (e: KeyboardEvent) => boolean;
};

// The keyboard of an open list: moving, choosing (Enter) and closing (Escape). In a list of its own
// Home and End move too, Space chooses and letters jump (type-ahead); under a search field those
// keys belong to the field.
export function useListKeys({
  items,
  choose,
  close,
  searchField = false,
}: {
  items: readonly ListItem[];
  choose: (i: number) => void;
  close: () => void;
  searchField?: boolean;
}): ListKeyHandling {
  const [active, setActiveState] = useState(-1);
  const activeRef = useRef(active);
  const typeAhead = useRef(new TypeAhead());
  const setActive = useCallback((i: number) => {
    activeRef.current = i;
    setActiveState(i);
  }, []);
  const onKey = (e: KeyboardEvent): boolean => {
    const current = activeRef.current < items.length ? activeRef.current : -1;
    const step = searchField && (e.key === "Home" || e.key === "End") ? null : stepIndex(items, current, e.key);
    if (step !== null) {
      setActive(step);
      return true;
    }
    const now = e.timeStamp || performance.now();
    if (e.key === "Enter" || (e.key === " " && !searchField && !typeAhead.current.typing(now))) {
      if (current >= 0 && !items[current].disabled) choose(current);
      return true;
    }
    if (e.key === "Escape") {
      close();
      return true;
    }
    const char = searchField ? null : typedCharacter(e);
    if (char === null) return false;
    const found = matchIndex(items, current, typeAhead.current.add(char, now));
    if (found !== null) setActive(found);
    return true;
  };
  return { active, setActive, onKey };
}
