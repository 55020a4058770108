// The chat section (mounted only when this build has local AI chat): a chat with the local model,
// conversations kept in the page's local storage, and the quick chat under the compact bar that
// shares them.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands, type BackendStatus, type LocalModelInfo } from "../../../bindings";
import { useChatDictation } from "../../../chat/useChatDictation";
import { tooltipText } from "../../../outsideText";
import { invoke, listen } from "../../../shell";
import { BUTTON } from "../PageFrame";
import { ChatMessages } from "./ChatMessages";
import { CONTEXT_CHOICES, QUICK_CHAT_CONTEXT, STORAGE_KEYS, combineDocuments, contextSize, conversationTitle, fileName, newId, readConversations, removeConversation, storeConversation, type AttachedDocument, type Conversation } from "./chatModel";
import { useChatSession } from "./useChatSession";

const storage = () => window.localStorage;
const readKey = (key: string) => {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
};
const writeKey = (key: string, value: string | null) => {
  try {
    if (value === null) storage().removeItem(key);
    else storage().setItem(key, value);
  } catch {
    // storage failures are ignored
  }
};

function Composer({ streaming, onSend, onStop, placeholderKey = "chat.placeholder", canSendEmpty = false, leading }: { streaming: boolean; onSend: (text: string) => Promise<boolean>; onStop: () => void; placeholderKey?: string; canSendEmpty?: boolean; leading?: ReactNode }) {
  const { t } = useTranslation();
  const [input, setInput] = useState("");
  const { recording, toggleMic } = useChatDictation(setInput);
  const send = async () => {
    if (await onSend(input)) setInput("");
  };
  return (
    <div className="flex gap-2 border-t border-divider p-2">
      {leading}
      <textarea aria-label={t(placeholderKey)} placeholder={t(placeholderKey)} rows={2} value={input} onChange={(e) => setInput(e.target.value)} onKeyDown={(e) => e.key === "Enter" && !e.shiftKey && (e.preventDefault(), void send())} className="flex-1 resize-none rounded-md border border-divider bg-background p-2 text-[13px]" />
      <button type="button" title={tooltipText(t("chat.voice"))} aria-label={t("chat.voice")} aria-pressed={recording} className={`${BUTTON.icon} ${recording ? "animate-pulse text-red-600 motion-reduce:animate-none" : ""}`} onClick={() => void toggleMic(input)}>
        🎙
      </button>
      {streaming ? (
        <button type="button" className={BUTTON.secondary} onClick={onStop}>
          {t("chat.stop")}
        </button>
      ) : (
        <button type="button" className={BUTTON.primary} disabled={input.trim() === "" && !canSendEmpty} onClick={() => void send()}>
          {t("chat.send")}
        </button>
      )}
    </div>
  );
}

// Keeps the conversation in the shared store after every change.
function useKeptConversation(id: string | null, messages: Conversation["messages"], onStored: (list: Conversation[]) => void) {
  const stored = useRef(onStored);
  stored.current = onStored;
  useEffect(() => {
    if (id === null || messages.length === 0) return;
    stored.current(storeConversation(storage(), { id, title: conversationTitle(messages), messages, updatedAt: Date.now() }));
  }, [id, messages]);
}

export function ChatPage({ active = true }: { active?: boolean }) {
  const { t } = useTranslation();
  const [conversations, setConversations] = useState<Conversation[]>(() => readConversations(storage()));
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [ctx, setCtx] = useState(() => contextSize(readKey(STORAGE_KEYS.ctx)));
  const [reason, setReason] = useState(() => readKey(STORAGE_KEYS.reason) === "true");
  const [railOpen, setRailOpen] = useState(() => readKey(STORAGE_KEYS.railOpen) !== "false");
  const chat = useChatSession("page", () => ctx, () => reason);
  useKeptConversation(currentId, chat.messages, setConversations);
  const { models, status, chooseModel, importModel } = useLocalModel(active);
  const [docs, setDocs] = useState<AttachedDocument[]>([]);
  const [attachError, setAttachError] = useState<string | null>(null);

  async function attach() {
    const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { multiple: true, filters: [{ name: "PDF", extensions: ["pdf", "PDF"] }, { name: "All files", extensions: ["*"] }] }).catch(() => null);
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (paths.length) setAttachError(null);
    for (const path of paths) {
      const r = await commands.readPdfText(path).catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
      if (r.status === "ok") setDocs((d) => [...d, { name: fileName(path), text: r.data }]);
      else setAttachError(r.error);
    }
  }

  const open = (c: Conversation) => {
    if (chat.streaming) return;
    setCurrentId(c.id);
    chat.setMessages(c.messages);
  };
  useEffect(() => {
    if (!active) return;
    const id = readKey(STORAGE_KEYS.openId);
    writeKey(STORAGE_KEYS.openId, null);
    const found = id ? readConversations(storage()).find((c) => c.id === id) : undefined;
    if (found) open(found);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  const send = async (text: string) => {
    if (currentId === null && !chat.streaming && (text.trim() !== "" || docs.length > 0)) setCurrentId(newId());
    return chat.send(text, docs.length ? combineDocuments(docs) : null);
  };
  const remove = (id: string) => {
    setConversations(removeConversation(storage(), id));
    if (id === currentId) {
      setCurrentId(null);
      chat.setMessages([]);
    }
  };

  return (
    <div className="flex h-full min-h-0">
      {railOpen ? (
        <aside className="flex w-[224px] shrink-0 flex-col gap-2 border-e border-divider p-2">
          <button type="button" className={BUTTON.secondary} disabled={chat.streaming} onClick={() => (setCurrentId(null), chat.setMessages([]))}>
            {t("chat.newChat")}
          </button>
          <h2 className="text-[11px] font-medium text-muted">{t("chat.recent")}</h2>
          {conversations.length === 0 ? <p className="text-[12px] text-muted">{t("chat.noHistory")}</p> : null}
          {conversations.map((c) => (
            <div key={c.id} className={`group flex items-center rounded ${c.id === currentId ? "bg-accent/10" : ""}`}>
              <button type="button" title={tooltipText(c.title)} className="min-w-0 flex-1 truncate p-1 text-start text-[12px]" onClick={() => open(c)}>
                {c.title}
              </button>
              <button type="button" title={tooltipText(t("chat.delete"))} aria-label={t("chat.delete")} className={`${BUTTON.icon} opacity-0 group-hover:opacity-100`} onClick={() => remove(c.id)}>
                ✕
              </button>
            </div>
          ))}
        </aside>
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-divider p-2 text-[12px]">
          <button type="button" title={tooltipText(t("chat.toggleHistory"))} aria-label={t("chat.toggleHistory")} className={BUTTON.icon} onClick={() => (writeKey(STORAGE_KEYS.railOpen, String(!railOpen)), setRailOpen(!railOpen))}>
            ☰
          </button>
          <label title={tooltipText(t("chat.contextHint"))} className="flex items-center gap-1">
            {t("chat.context")}
            <select value={ctx} disabled={chat.streaming} onChange={(e) => (writeKey(STORAGE_KEYS.ctx, e.target.value), setCtx(Number(e.target.value)))} className="rounded border border-divider bg-background">
              {CONTEXT_CHOICES.map((c) => (
                <option key={c} value={c}>
                  {t("chat.tokensK", { count: c / 1024 })}
                </option>
              ))}
            </select>
          </label>
          {models.length ? (
            <label className="flex items-center gap-1">
              {t("chat.model")}
              <select value={models.find((m) => m.active)?.path ?? ""} disabled={chat.streaming} onChange={(e) => void chooseModel(e.target.value)} className="max-w-[12rem] rounded border border-divider bg-background">
                {models.some((m) => m.active) ? null : <option value="">{t("chat.selectModel")}</option>}
                {models.map((m) => (
                  <option key={m.path} value={m.path}>
                    {m.name}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <span className="text-muted">{t("chat.noModel")}</span>
          )}
          <button type="button" title={tooltipText(t("chat.importModel"))} className={BUTTON.secondary} disabled={chat.streaming} onClick={() => void importModel()}>
            {t("chat.import")}
          </button>
          <button type="button" title={tooltipText(t("chat.reasonHint"))} aria-pressed={reason} className={`rounded px-2 py-0.5 ${reason ? "bg-accent/15" : ""}`} onClick={() => (writeKey(STORAGE_KEYS.reason, String(!reason)), setReason(!reason))}>
            {t("chat.reason")}
          </button>
          {status ? (
            <span title={tooltipText(status.reason)} className="ms-auto text-[11px]">
              {status.starting ? t("chat.backendStarting") : t("chat.backendBadge", { ctx: Math.round(status.ctx / 1024), engine: t(status.backend === "sidecar" ? "chat.backendSidecar" : "chat.backendInProcess") })}
            </span>
          ) : null}
        </div>
        <ChatMessages messages={chat.messages} streaming={chat.streaming} />
        {docs.length ? (
          <div className="flex flex-wrap gap-1 px-2 pt-2 text-[12px]">
            {docs.map((d, i) => (
              <span key={i} className="inline-flex items-center gap-1 rounded bg-panel px-1">
                {d.name} {t("chat.docChars", { n: d.text.length })}
                <button type="button" title={tooltipText(t("chat.removeDoc"))} aria-label={t("chat.removeDoc")} className={BUTTON.icon} onClick={() => setDocs((list) => list.filter((_, j) => j !== i))}>
                  ✕
                </button>
              </span>
            ))}
          </div>
        ) : null}
        {attachError ? <p className="px-2 text-[12px] text-red-600">{attachError}</p> : null}
        <Composer
          streaming={chat.streaming}
          onSend={send}
          onStop={chat.stop}
          canSendEmpty={docs.length > 0}
          leading={
            <button type="button" title={tooltipText(t("chat.attachPdf"))} aria-label={t("chat.attachPdf")} className={BUTTON.icon} onClick={() => void attach()}>
              📎
            </button>
          }
        />
      </div>
    </div>
  );
}

// The local models to chat with and the AI engine's state.
function useLocalModel(active: boolean) {
  const [models, setModels] = useState<LocalModelInfo[]>([]);
  const [status, setStatus] = useState<BackendStatus | null>(null);
  const load = () => commands.listLocalModels().then(setModels, () => {});
  useEffect(() => {
    void load();
    commands.sidecarStatus().then(setStatus, () => {});
    const gone = listen<BackendStatus>("llm-backend-status", (e) => setStatus(e.payload));
    return () => void gone.then((off) => off());
  }, []);
  useEffect(() => {
    if (active) void commands.sidecarEnsureStarted().catch(() => {});
  }, [active]);
  const chooseModel = async (path: string) => {
    await commands.setLocalModel(path).catch(() => {});
    await load();
  };
  const importModel = async () => {
    const path = await invoke<string | null>("plugin:dialog|open", { filters: [{ name: "GGUF model", extensions: ["gguf"] }] }).catch(() => null);
    if (typeof path !== "string") return;
    const r = await commands.setLocalModel(path).catch(() => null);
    if (r?.status === "ok") await load();
  };
  return { models, status, chooseModel, importModel };
}

// The small chat under the compact bar: the quick system prompt, a context of 8192 and its own
// current conversation, kept in the same store.
export function QuickChat() {
  const { t } = useTranslation();
  const [currentId, setCurrentId] = useState<string | null>(() => readKey(STORAGE_KEYS.quickConvId));
  const [reason, setReason] = useState(() => readKey(STORAGE_KEYS.reason) === "true");
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<Conversation[]>([]);
  const chat = useChatSession("quick", () => QUICK_CHAT_CONTEXT, () => reason);
  useKeptConversation(currentId, chat.messages, () => {});
  useEffect(() => {
    const found = currentId ? readConversations(storage()).find((c) => c.id === currentId) : undefined;
    if (found) chat.setMessages(found.messages);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const use = (id: string | null) => {
    writeKey(STORAGE_KEYS.quickConvId, id);
    setCurrentId(id);
  };
  const send = async (text: string) => {
    if (currentId === null && !chat.streaming && text.trim() !== "") use(newId());
    return chat.send(text);
  };
  return (
    <div className="relative flex h-full min-h-0 flex-col bg-background">
      <div className="flex items-center gap-1 border-b border-divider px-2 py-1 text-[12px]">
        <button type="button" title={tooltipText(t("chat.recent"))} aria-label={t("chat.recent")} aria-expanded={historyOpen} className={BUTTON.icon} onClick={() => (setHistory(readConversations(storage())), setHistoryOpen(!historyOpen))}>
          ☰
        </button>
        <span className="flex-1 font-medium">{t("chat.quickTitle")}</span>
        <button type="button" title={tooltipText(t("chat.reasonHint"))} aria-pressed={reason} className={`rounded px-2 py-0.5 ${reason ? "bg-accent/15" : ""}`} onClick={() => (writeKey(STORAGE_KEYS.reason, String(!reason)), setReason(!reason))}>
          {t("chat.reason")}
        </button>
        <button type="button" title={tooltipText(t("chat.newChat"))} aria-label={t("chat.newChat")} className={BUTTON.icon} disabled={chat.streaming} onClick={() => (use(null), chat.setMessages([]))}>
          +
        </button>
      </div>
      {historyOpen ? (
        <ul className="absolute top-8 inset-x-2 z-10 max-h-[224px] overflow-y-auto rounded-md border border-divider bg-panel p-1 text-[12px]">
          {history.length === 0 ? <li className="text-muted">{t("chat.noHistory")}</li> : null}
          {history.map((c) => (
            <li key={c.id}>
              <button type="button" title={tooltipText(c.title)} className="w-full truncate rounded p-1 text-start hover:bg-accent/10" onClick={() => (use(c.id), chat.setMessages(c.messages), setHistoryOpen(false))}>
                {c.title}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <ChatMessages messages={chat.messages} streaming={chat.streaming} emptyKey="chat.quickPlaceholder" />
      <Composer streaming={chat.streaming} onSend={send} onStop={chat.stop} placeholderKey="chat.quickPlaceholder" />
    </div>
  );
}
