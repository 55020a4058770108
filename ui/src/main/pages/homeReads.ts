// Home's reads of the latest dictation, the phrases and the week's counts, asked for when the page's
// script starts, before the first render: their answers then come in beside the shell's own first
// reads, and Home draws them right after its first render instead of after a round of the shell's
// updates (each answer is a render and a frame of its own). Home's first read of each takes that
// answer while it is fresh (the window opens on Home, unless onboarding comes first); every other
// read asks anew.
import { commands } from "../../bindings";

const reads = {
  latest: () => commands.getHistoryEntries(null, 1),
  phrases: () => commands.getPhrases(),
  usage: () => Promise.all([commands.getUsageSummary(7), commands.getPhraseUsage()]),
};
type Reads = typeof reads;
type Name = keyof Reads;

// How long an answer asked for early still serves Home's first read.
export const EARLY_ANSWER_MS = 2000;

const early = new Map<Name, { answer: Promise<unknown>; asked: number }>();

export function askHomeReadsEarly(now: () => number = () => performance.now()) {
  for (const name of Object.keys(reads) as Name[]) {
    const answer = reads[name]();
    answer.catch(() => {}); // a failure is Home's to report when it reads
    early.set(name, { answer, asked: now() });
  }
}

export function readForHome<K extends Name>(name: K, now: () => number = () => performance.now()): ReturnType<Reads[K]> {
  const asked = early.get(name);
  early.delete(name);
  if (asked && now() - asked.asked < EARLY_ANSWER_MS) return asked.answer as ReturnType<Reads[K]>;
  return reads[name]() as ReturnType<Reads[K]>;
}
