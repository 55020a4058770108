// Sends an event to every window's page and to the native listeners.
import { invoke } from "..";

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
}
