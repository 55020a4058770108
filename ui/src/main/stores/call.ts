// The text of a failure of the channel to the native side (an Error) or of a refusal.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
