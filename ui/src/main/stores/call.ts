// Commands named at run time (the settings table): the same answer shape as the generated
// bindings, a result record, with only a failure of the channel itself (an Error) thrown.
import type { Result } from "../../bindings";
import { invoke } from "../../shell";

export async function callCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<Result<T, string>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: String(error) };
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
