// One chat with the local model: the messages, the request being streamed and its events. Events
// and late answers of an earlier request are ignored.
import { useEffect, useRef, useState } from "react";
import { commands } from "../../../bindings";
import { listen } from "../../../shell";
import { systemPrompt, type ChatEntry } from "./chatModel";

type Token = { id: number; text: string };
type Failure = { id: number; message: string };

export function useChatSession(kind: "page" | "quick", nCtx: () => number, reasoning: () => boolean) {
  const [messages, setMessages] = useState<ChatEntry[]>([]);
  const [streaming, setStreaming] = useState(false);
  const request = useRef(0);

  const setLast = (change: (m: ChatEntry) => ChatEntry) => setMessages((list) => (list.length ? [...list.slice(0, -1), change(list[list.length - 1])] : list));

  useEffect(() => {
    const current = (id: number) => id === request.current;
    const offs = [
      listen<Token>("chat-token", (e) => current(e.payload.id) && setLast((m) => ({ ...m, content: m.content + e.payload.text }))),
      listen<Token>("chat-done", (e) => {
        if (!current(e.payload.id)) return;
        setLast((m) => ({ ...m, content: e.payload.text }));
        setStreaming(false);
      }),
      listen<Failure>("chat-error", (e) => {
        if (!current(e.payload.id)) return;
        setLast(() => ({ role: "assistant", content: e.payload.message, error: true }));
        setStreaming(false);
      }),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, []);

  async function send(text: string) {
    const question = text.trim();
    if (streaming || question === "") return false;
    const id = ++request.current;
    const history: ChatEntry[] = [...messages, { role: "user", content: question }];
    setMessages([...history, { role: "assistant", content: "" }]);
    setStreaming(true);
    const sent = [{ role: "system" as const, content: systemPrompt(kind, reasoning()) }, ...history.map(({ role, content }) => ({ role, content }))];
    const r = await commands.chatStream(id, sent, nCtx()).catch((e: unknown) => ({ status: "error" as const, error: e instanceof Error ? e.message : String(e) }));
    if (r.status === "error" && id === request.current) {
      setLast(() => ({ role: "assistant", content: r.error, error: true }));
      setStreaming(false);
    }
    return true;
  }

  const stop = () => void commands.chatCancel(request.current).catch(() => {});
  return { messages, setMessages, streaming, send, stop };
}
