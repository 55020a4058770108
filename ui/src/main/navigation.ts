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
