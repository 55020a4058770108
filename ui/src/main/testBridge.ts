// For the main window's unit tests: a scripted desktop bridge on window.__CORVANE__ that records
// every command and delivers events. An answer is a value, {error} for a refusal, or a function of
// the arguments (which may return a promise to hold the answer back).
type Answer = unknown;

export type FakeBridge = {
  calls: { command: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  deliver(event: string, payload?: unknown): void;
  called(command: string): { command: string; args: Record<string, unknown> }[];
};

export function refusal(error: string) {
  return { __refusal: error };
}

export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const listeners = new Map<string, Set<(e: { event: string; id: number; payload: unknown }) => void>>();
  const fake: FakeBridge = {
    calls: [],
    answers,
    deliver(event, payload = null) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, id: 1, payload });
    },
    called: (command) => fake.calls.filter((c) => c.command === command),
  };
  (window as unknown as { __CORVANE__: unknown }).__CORVANE__ = {
    async invoke(command: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ command, args });
      let answer = fake.answers[command];
      if (typeof answer === "function") answer = await (answer as (a: Record<string, unknown>) => unknown)(args);
      if (answer === undefined) {
        if (command.startsWith("plugin:window|")) return { status: "ok", data: command.endsWith("is_maximized") ? false : null };
        return { status: "error", error: `no answer for ${command}` };
      }
      if (answer && typeof answer === "object" && "__refusal" in answer) return { status: "error", error: (answer as { __refusal: string }).__refusal };
      return { status: "ok", data: answer };
    },
    listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    async emit() {},
    async emitTo() {},
    os: { platform: "linux", type: "linux", locale: "en-US" },
  };
  return fake;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
