// Filling a text box by voice: the chat dictation commands record and transcribe, live words show
// at the end of the box while the model streams, and the transcript replaces them at the stop.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, events, type Result, type StreamTextEvent } from "../bindings";

// base without its trailing white space, one space, then the addition.
export function appendDictation(base: string, addition: string): string {
  if (addition === "") return base;
  const trimmed = base.replace(/\s+$/u, "");
  return trimmed === "" ? addition : `${trimmed} ${addition}`;
}

export function liveWords(e: StreamTextEvent): string {
  return [e.committed, e.tentative]
    .map((s) => (typeof s === "string" ? s.trim() : ""))
    .filter((s) => s !== "")
    .join(" ");
}

export type ChatDictationCommands = {
  chatDictateStart(): Promise<Result<null, string>>;
  chatDictateStop(): Promise<Result<string, string>>;
};

type Updater = (update: (current: string) => string) => void;

// One text box's dictation; the hook below keeps one per owner.
export class ChatDictation {
  active = false;
  private baseText = "";

  constructor(
    private readonly cmds: ChatDictationCommands,
    private readonly setText: Updater,
    private readonly setRecording: (on: boolean) => void,
  ) {}

  streamText(e: StreamTextEvent) {
    if (!this.active) return;
    const live = liveWords(e);
    const base = this.baseText;
    this.setText(() => appendDictation(base, live));
  }

  async toggle(current: string): Promise<void> {
    if (this.active) return this.stop();
    this.baseText = current;
    let r: Result<null, string>;
    try {
      r = await this.cmds.chatDictateStart();
    } catch {
      return;
    }
    if (r.status === "ok") {
      this.active = true;
      this.setRecording(true);
    }
  }

  // Ends a running dictation and puts its transcript after the text from before it.
  async stop(): Promise<void> {
    if (!this.active) return;
    this.active = false;
    this.setRecording(false);
    let transcript = "";
    try {
      const r = await this.cmds.chatDictateStop();
      if (r.status === "ok") transcript = r.data.trim();
    } catch {
      // the text from before the dictation
    }
    const base = this.baseText;
    this.setText(() => appendDictation(base, transcript));
  }
}

export function useChatDictation(setText: Updater, cmds: ChatDictationCommands = commands) {
  const [recording, setRecording] = useState(false);
  const setTextRef = useRef(setText);
  setTextRef.current = setText;
  const dictation = useRef<ChatDictation | null>(null);
  dictation.current ??= new ChatDictation(cmds, (u) => setTextRef.current(u), setRecording);

  useEffect(() => {
    const d = dictation.current!;
    let cancelled = false;
    let stop: (() => void) | undefined;
    events.streamTextEvent
      .listen((e) => d.streamText(e.payload))
      .then(
        (un) => (cancelled ? un() : (stop = un)),
        () => {},
      );
    return () => {
      cancelled = true;
      stop?.();
      // No recorder is left running when the owner goes away.
      void d.stop();
    };
  }, []);

  const toggleMic = useCallback((current: string) => dictation.current!.toggle(current), []);
  const stopDictation = useCallback(() => dictation.current!.stop(), []);
  return { recording, toggleMic, stopDictation };
}
