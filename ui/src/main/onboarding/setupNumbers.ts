// The numbers of the first-run download screen.

// The built-in default model's size, for the title while the native side has not said.
export const DEFAULT_MODEL_BYTES = 731357568;

// Smoothed bytes per second; a sample without time or with fewer bytes leaves the speed.
export function smoothedRate(speed: number, bytes: number, seconds: number): number {
  if (seconds <= 0 || bytes < 0) return speed;
  const rate = bytes / seconds;
  return speed === 0 ? rate : speed * 0.8 + rate * 0.2;
}

export function percentDone(downloaded: number, total: number): number {
  return total > 0 ? Math.min(100, (downloaded / total) * 100) : 0;
}

export function remainingSeconds(downloaded: number, total: number, speed: number): number | null {
  if (speed <= 0 || total <= 0) return null;
  return Math.max(0, Math.ceil((total - downloaded) / speed));
}

// "59 s", "2 min", "1 h 05 min".
export function durationText(seconds: number): string {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")} min`;
}

export const megabytes = (bytes: number) => `${Math.round(bytes / 1e6)} MB`;

// The title's size, in whole hundreds of MB, at least 100.
export function downloadSizeText(totalBytes: number): string {
  const bytes = totalBytes > 0 ? totalBytes : DEFAULT_MODEL_BYTES;
  return `${Math.max(100, Math.round(bytes / 1e8) * 100)} MB`;
}

export const speedText = (bytesPerSecond: number) => (bytesPerSecond / 1e6).toFixed(1);
