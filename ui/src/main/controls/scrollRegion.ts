// A scrolling box the keyboard can reach and scroll. The keys (arrows, Page Up and Down, Space,
// Home, End) scroll the box that has the focus or holds it; Chromium makes a scrolling box without
// controls focusable by itself, WebKitGTK does not, so its text could not be scrolled without a
// mouse. While the box's content overflows it is a tab stop; otherwise it can take the focus only
// from script (a dialog gives it the focus when it opens), and Tab passes it by.
import { useCallback, type RefCallback, type RefObject } from "react";

export function overflows(el: HTMLElement): boolean {
  return el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
}

// Keeps the box's tab stop in step with its overflow, as its size and content change: the box
// and each of its children are watched for size, the box for children that come and go.
export function followOverflow(el: HTMLElement): () => void {
  const update = () => {
    // The attribute, not the property: a div without one reads -1 but cannot take the focus.
    const tabIndex = overflows(el) ? "0" : "-1";
    if (el.getAttribute("tabindex") !== tabIndex) el.setAttribute("tabindex", tabIndex);
  };
  const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
  const watch = () => {
    if (!resized) return;
    resized.disconnect();
    resized.observe(el);
    for (const child of el.children) resized.observe(child);
  };
  const changed = new MutationObserver(() => {
    watch();
    update();
  });
  changed.observe(el, { childList: true });
  watch();
  update();
  return () => {
    resized?.disconnect();
    changed.disconnect();
  };
}

// A ref for the scrolling element; `also` is given the element too.
export function useScrollRegion<T extends HTMLElement>(also?: RefObject<T | null>): RefCallback<T> {
  return useCallback(
    (el: T | null) => {
      if (also) also.current = el;
      return el ? followOverflow(el) : undefined;
    },
    [also],
  );
}
