// Whether this build has local AI chat and external post-processing: asked once per page, shared by
// every view that wants to know.
import { useEffect, useState } from "react";
import { commands } from "../bindings";

export function capability(query: () => Promise<boolean>) {
  let known: boolean | undefined;
  let pending: Promise<boolean> | undefined;
  const ask = () =>
    (pending ??= query().then(
      (v) => (known = v === true),
      () => (known = false),
    ));
  return function useCapability(): boolean | undefined {
    const [value, setValue] = useState(known);
    useEffect(() => {
      if (known !== undefined) return setValue(known);
      let gone = false;
      void ask().then((v) => {
        if (!gone) setValue(v);
      });
      return () => {
        gone = true;
      };
    }, []);
    return value;
  };
}

export const useAiChatSupported = capability(() => commands.aiChatSupported());
export const useCloudPostProcessSupported = capability(() => commands.cloudPostProcessSupported());
