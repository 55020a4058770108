// The chat's rules that draw nothing: conversation titles and storage, the token estimate, the
// context size, answer cleaning and the messages sent to the model.
import { brand } from "../../../brand/brand";

export type ChatRole = "system" | "user" | "assistant";
export type ChatEntry = { role: ChatRole; content: string; error?: boolean };
export type Conversation = { id: string; title: string; messages: ChatEntry[]; updatedAt: number };

export const STORAGE_KEYS = {
  conversations: "corvane.chat.conversations.v1",
  openId: "corvane.chat.openId",
  quickConvId: "corvane.chat.quickConvId",
  reason: "corvane.chat.reason",
  railOpen: "corvane.chat.railOpen",
  ctx: "corvane.chat.ctx",
  customPresets: "corvane.chat.customPresets",
} as const;

export const MAX_CONVERSATIONS = 50;
export const CONTEXT_CHOICES = [4096, 8192, 16384] as const;
export const DEFAULT_CONTEXT = 8192;
export const MAX_CONTEXT = 16384;
export const QUICK_CHAT_CONTEXT = 8192;
const TITLE_LENGTH = 42;

export function newId(now: () => number = Date.now): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // fall through to the time-based id
  }
  return `c-${now()}-${Math.floor(Math.random() * 1000000)}`;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

export function conversationTitle(messages: readonly ChatEntry[]): string {
  const first = messages.find((m) => m.role === "user");
  const text = collapse(first?.content ?? "");
  if (text === "") return "…";
  return text.length > TITLE_LENGTH ? text.slice(0, TITLE_LENGTH) + "…" : text;
}

export const estimateTokens = (text: string) => Math.ceil(collapse(text).length / 4);

export function contextSize(stored: string | null): number {
  const n = Number.parseInt(stored ?? "", 10);
  return Number.isFinite(n) && n >= 512 ? Math.min(n, MAX_CONTEXT) : DEFAULT_CONTEXT;
}

const STOP_MARKERS = ["<|im_end|>", "|im_end|>", "<|im_start|>", "<end_of_turn>", "<start_of_turn>", "<eos>", "</s>", "<|endoftext|>"];

// The answer and the model's thinking, without stop markers.
export function cleanAnswer(raw: string): { answer: string; thinking: string } {
  let text = raw;
  for (const marker of STOP_MARKERS) {
    const at = text.indexOf(marker);
    if (at >= 0) text = text.slice(0, at);
  }
  const open = text.indexOf("<think>");
  if (open < 0) return { answer: text, thinking: "" };
  const close = text.indexOf("</think>", open);
  if (close < 0) return { answer: "", thinking: text.slice(open + 7).trim() };
  return { answer: (text.slice(0, open) + text.slice(close + 8)).trim(), thinking: text.slice(open + 7, close).trim() };
}

export function systemPrompt(kind: "page" | "quick", reasoning: boolean): string {
  const base =
    kind === "page"
      ? `You are ${brand.name}, a helpful, knowledgeable assistant running locally and privately on the user's own computer. Give clear, direct, useful help. Provide general educational information on any topic — including health, medical, legal, and financial subjects — to help the user understand, plan, and draft. You are not a substitute for a licensed professional; briefly suggest consulting one for personal decisions, but do NOT refuse to give general information or assistance.`
      : `You are ${brand.name}, a helpful offline assistant running privately on the user's computer. Answer quick questions concisely and directly; give general information and assistance without refusing.`;
  return reasoning ? base : base + "\n\n/no_think";
}

// Conversations in local storage, newest first, at most 50; storage failures are ignored.
export function readConversations(storage: Storage): Conversation[] {
  try {
    const v = JSON.parse(storage.getItem(STORAGE_KEYS.conversations) ?? "[]");
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export function storeConversation(storage: Storage, conversation: Conversation): Conversation[] {
  const list = [conversation, ...readConversations(storage).filter((c) => c.id !== conversation.id)].slice(0, MAX_CONVERSATIONS);
  try {
    storage.setItem(STORAGE_KEYS.conversations, JSON.stringify(list));
  } catch {
    // a full or missing storage keeps the conversation in the page only
  }
  return list;
}

export function removeConversation(storage: Storage, id: string): Conversation[] {
  const list = readConversations(storage).filter((c) => c.id !== id);
  try {
    storage.setItem(STORAGE_KEYS.conversations, JSON.stringify(list));
  } catch {
    // ignored as above
  }
  return list;
}

export type AttachedDocument = { name: string; text: string };

export const DEFAULT_DOCUMENT_REQUEST = "Summarize the entire attached document — cover all of its sections and pages, not just the beginning.";
export const SUMMARY_RESERVE = 2048;

export function combineDocuments(docs: readonly AttachedDocument[]): AttachedDocument {
  return {
    name: docs.length === 1 ? docs[0].name : `${docs.length} files`,
    text: docs.map((d) => `===== ${d.name} =====\n${d.text}`).join("\n\n\n"),
  };
}

export function documentMessages(doc: AttachedDocument): ChatEntry[] {
  return [
    { role: "user", content: `The user attached a document titled "${doc.name}". Use it to answer their requests.\n\n<document>\n${doc.text}\n</document>` },
    { role: "assistant", content: "I've read the document." },
  ];
}

// A document-backed request goes to the summary when the conversation would not fit.
export const needsSummary = (estimate: number) => estimate + SUMMARY_RESERVE > MAX_CONTEXT;

// The context asked for with a document: room for the estimate, in steps of 2048, within bounds.
export function documentContext(estimate: number, chosen: number): number {
  const wanted = Math.ceil((estimate + SUMMARY_RESERVE) / 2048) * 2048;
  return Math.max(chosen, Math.min(wanted, MAX_CONTEXT));
}

export const fileName = (path: string) => path.split(/[\\/]/).pop() || "document.pdf";
export const mentionsIcd10 = (text: string) => /icd-?10/i.test(text);
