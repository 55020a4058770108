// One chat with the local model: the messages, the request being streamed and its events. Events
// and late answers of an earlier request are ignored.
import { useEffect, useRef, useState } from "react";
import { commands } from "../../../bindings";
import { listen } from "../../../shell";
import { DEFAULT_DOCUMENT_REQUEST, documentContext, documentMessages, estimateTokens, needsSummary, systemPrompt, type AttachedDocument, type ChatEntry } from "./chatModel";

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

  // Sends the text (or, with a document and no text, the default request about it).
  async function send(text: string, doc: AttachedDocument | null = null) {
    if (streaming) return false;
    const question = text.trim() || (doc ? DEFAULT_DOCUMENT_REQUEST : "");
    if (question === "") return false;
    const id = ++request.current;
    const history: ChatEntry[] = [...messages, { role: "user", content: question }];
    setMessages([...history, { role: "assistant", content: "" }]);
    setStreaming(true);
    const system = systemPrompt(kind, reasoning());
    const failed = (e: unknown) => ({ status: "error" as const, error: e instanceof Error ? e.message : String(e) });
    const estimate = doc ? estimateTokens([system, ...history.map((m) => m.content), doc.text].join(" ")) : 0;
    if (doc && needsSummary(estimate)) {
      const r = await commands.summarizeDocument(doc.text, question).catch(failed);
      if (id !== request.current) return true;
      setLast(() => (r.status === "ok" ? { role: "assistant", content: r.data } : { role: "assistant", content: r.error, error: true }));
      setStreaming(false);
      return true;
    }
    const sent = [{ role: "system" as const, content: system }, ...(doc ? documentMessages(doc) : []), ...history].map(({ role, content }) => ({ role, content }));
    const r = await commands.chatStream(id, sent, doc ? documentContext(estimate, nCtx()) : nCtx()).catch(failed);
    if (r.status === "error" && id === request.current) {
      setLast(() => ({ role: "assistant", content: r.error, error: true }));
      setStreaming(false);
    }
    return true;
  }

  const stop = () => void commands.chatCancel(request.current).catch(() => {});
  return { messages, setMessages, streaming, send, stop };
}
