// A length of time as the overlay's timer and the history's player show it: 7 gives "0:07", 65 gives
// "1:05".
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
