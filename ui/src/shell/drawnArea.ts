// A transparent window's card (the recording overlay's, the review card) is the only part of the
// window that its page draws: the window is told where the card is whenever the card's box
// changes, so that a screen without a compositor, which shows a transparent pixel as black, shows
// the card alone and the windows around it (plugin:window|set_drawn_area). The window answers
// whether it is cut to the card.
import { useLayoutEffect, useState, type RefObject } from "react";
import { setDrawnArea, type DrawnArea } from "./commands/setDrawnArea";
import { pageZoom } from "./pageZoom";

// The card's layout box in the window's logical pixels (transforms of its animations left out:
// the box it settles in), with its corners' radius.
export function layoutBox(el: HTMLElement, zoom = pageZoom()): DrawnArea {
  let x = 0;
  let y = 0;
  for (let at: HTMLElement | null = el; at; at = at.offsetParent as HTMLElement | null) {
    x += at.offsetLeft;
    y += at.offsetTop;
  }
  const radius = Number.parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
  return { x: x * zoom, y: y * zoom, width: el.offsetWidth * zoom, height: el.offsetHeight * zoom, radius: radius * zoom };
}

// The last area the window was told, for the page's one window: a card drawn again in the same
// box tells nothing new.
let told = "";

// Reports the card's box now, when its size or the window's changes (the window gets its size when
// it is first shown), and again when `layout` changes (a card of another kind or place, or the
// window shown again: it shows nothing until told, also of the same box). A box that is not yet
// within the window is not told. Answers whether the window is cut to the card.
export function useDrawnArea(card: RefObject<HTMLElement | null>, layout: string): boolean {
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = card.current;
    if (!el) return;
    let gone = false;
    told = "";
    const report = () => {
      const area = layoutBox(el);
      if (area.width < 1 || area.height < 1 || area.x < 0 || area.y < 0) return;
      const text = JSON.stringify(area);
      if (text === told) return;
      told = text;
      setDrawnArea(area).then(
        (answer) => !gone && setCut(answer),
        (error) => {
          told = "";
          console.warn("Failed to tell the window where the card is:", error);
        },
      );
    };
    report();
    const observer = new ResizeObserver(report);
    observer.observe(el);
    window.addEventListener("resize", report);
    return () => {
      gone = true;
      observer.disconnect();
      window.removeEventListener("resize", report);
    };
  }, [card, layout]);
  return cut;
}
