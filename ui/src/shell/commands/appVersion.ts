// The program's version, as the desktop shell reports it.
import { invoke } from "..";

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
