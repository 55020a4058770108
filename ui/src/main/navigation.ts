// What the shell offers every page of the full window.
import { createContext, useContext } from "react";

export type ShellNavigation = {
  navigate: (section: string) => void;
  enterCompact: () => void;
  openSpeechSettings: () => void;
};

const noop = () => {};
export const ShellNavigationContext = createContext<ShellNavigation>({ navigate: noop, enterCompact: noop, openSpeechSettings: noop });

export const useShellNavigation = () => useContext(ShellNavigationContext);

// Scrolls the element with `id` into view as soon as it is in the document: at once when it is
// there, else when it arrives (a section whose code is still loading, however long that takes).
// Answers a function that stops waiting for it.
export function scrollIntoViewWhenPresent(id: string, options: ScrollIntoViewOptions, doc: Document = document): () => void {
  const scrolled = () => {
    const target = doc.getElementById(id);
    target?.scrollIntoView(options);
    return target !== null;
  };
  if (scrolled()) return noop;
  const observer = new MutationObserver(() => {
    if (scrolled()) observer.disconnect();
  });
  observer.observe(doc.body, { childList: true, subtree: true });
  return () => observer.disconnect();
}
