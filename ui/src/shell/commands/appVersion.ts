// The program's version, as the desktop shell reports it. It cannot change while the page is open,
// so the shell is asked once; a failed answer is forgotten, and the next call asks again.
import { invoke } from "..";

let version: Promise<string> | null = null;

export function appVersion(): Promise<string> {
  if (!version) {
    const asked = invoke<string>("plugin:app|version");
    version = asked;
    asked.catch(() => {
      if (version === asked) version = null;
    });
  }
  return version;
}
