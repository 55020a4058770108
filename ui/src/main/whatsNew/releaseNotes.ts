// The release notes compiled into the program and the rules that pick one to show after an update.

export type ReleaseNote = { version: string; markdown: string };
type Version = readonly [number, number, number];

// "1.2.3", "v1.2.3" or "1.2.3-beta": the three numbers at the start; anything else is no version.
export function parseVersion(text: string): Version | null {
  let s = text.trim();
  if (s.startsWith("v") || s.startsWith("V")) s = s.slice(1);
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(s);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// Two texts that are not both versions count as equal.
export function compareVersions(a: string, b: string): number {
  const va = parseVersion(a);
  const vb = parseVersion(b);
  if (!va || !vb) return 0;
  for (let i = 0; i < 3; i++) if (va[i] !== vb[i]) return va[i] - vb[i];
  return 0;
}

// Notes from files keyed by path: a file named after a version (less ".md") is that version's note.
export function notesFromFiles(files: Record<string, string>): ReleaseNote[] {
  const notes: ReleaseNote[] = [];
  for (const [path, markdown] of Object.entries(files)) {
    const version = (path.split("/").pop() ?? "").replace(/\.md$/, "");
    if (parseVersion(version)) notes.push({ version, markdown });
  }
  return notes;
}

const files = import.meta.glob<string>("./notes/*.md", { eager: true, query: "?raw", import: "default" });
export const RELEASE_NOTES: readonly ReleaseNote[] = notesFromFiles(files);

function highest(notes: readonly ReleaseNote[]): ReleaseNote | null {
  let best: ReleaseNote | null = null;
  for (const n of notes) if (!best || compareVersions(n.version, best.version) > 0) best = n;
  return best;
}

// The note to show after an update: the newest one not newer than the program and newer than the
// last one seen (any, when the last seen is empty or no version).
export function pickReleaseNote(
  currentVersion: string,
  lastSeenVersion: string | null | undefined,
  notes: readonly ReleaseNote[] = RELEASE_NOTES,
): ReleaseNote | null {
  if (!parseVersion(currentVersion)) return null;
  const seen = lastSeenVersion && parseVersion(lastSeenVersion) ? lastSeenVersion : null;
  return highest(
    notes.filter((n) => compareVersions(n.version, currentVersion) <= 0 && (seen === null || compareVersions(n.version, seen) > 0)),
  );
}

export function latestReleaseNote(notes: readonly ReleaseNote[] = RELEASE_NOTES): ReleaseNote | null {
  return highest(notes);
}
