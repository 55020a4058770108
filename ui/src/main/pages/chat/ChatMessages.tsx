// The messages of a chat. The user's messages are plain text; answers are drawn as Markdown by the
// safe renderer (raw HTML skipped, only web and mail links, opened outside the page), their thinking
// as plain text in a collapsed section.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { SafeMarkdown } from "../../whatsNew/SafeMarkdown";
import { BUTTON } from "../PageFrame";
import { cleanAnswer, type ChatEntry } from "./chatModel";

function Message({ message, last, streaming }: { message: ChatEntry; last: boolean; streaming: boolean }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const assistant = message.role === "assistant";
  const { answer, thinking } = assistant && !message.error ? cleanAnswer(message.content) : { answer: message.content, thinking: "" };
  const copyText = assistant ? answer || cleanAnswer(message.content).thinking : message.content;
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="group flex flex-col gap-1">
      <div className="flex items-center gap-2 text-[11px] font-medium text-muted">
        {assistant ? t("chat.roleAssistant") : t("chat.roleYou")}
        {message.content !== "" && !message.error ? (
          <button type="button" className={`${BUTTON.icon} opacity-0 group-hover:opacity-100`} onClick={() => void navigator.clipboard.writeText(copyText).then(() => setCopied(true), () => {})}>
            {copied ? "✓" : t("chat.copy")}
          </button>
        ) : null}
      </div>
      {thinking ? (
        <details className="text-[12px] text-muted">
          <summary>{t("chat.reasoning")}</summary>
          <p className="whitespace-pre-wrap">{thinking}</p>
        </details>
      ) : null}
      {message.error ? (
        <p className="text-red-600">{message.content}</p>
      ) : answer && assistant ? (
        <SafeMarkdown markdown={answer} />
      ) : answer ? (
        <p className="whitespace-pre-wrap">{answer}</p>
      ) : last && streaming ? (
        <p className="text-muted">{thinking ? t("chat.thinking") : "…"}</p>
      ) : null}
    </div>
  );
}

export function ChatMessages({ messages, streaming, emptyKey = "chat.empty" }: { messages: readonly ChatEntry[]; streaming: boolean; emptyKey?: string }) {
  const { t } = useTranslation();
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView({ block: "end" }); // its answer is no clean-up
  }, [messages]);
  return (
    <div className="flex flex-1 flex-col gap-3 overflow-y-auto p-3">
      {messages.length === 0 ? <p className="text-muted">{t(emptyKey)}</p> : messages.map((m, i) => <Message key={i} message={m} last={i === messages.length - 1} streaming={streaming} />)}
      <div ref={end} />
    </div>
  );
}
