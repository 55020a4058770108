import { describe, expect, it } from "vitest";
import { cleanAnswer, contextSize, conversationTitle, estimateTokens, readConversations, storeConversation, STORAGE_KEYS, systemPrompt } from "./chatModel";

describe("ChatRules", () => {
  it.each([
    ["300", 8192],
    ["abc", 8192],
    [null, 8192],
    ["4096", 4096],
    ["32768", 16384],
  ])("a stored context of %j reads as %d", (stored, size) => expect(contextSize(stored)).toBe(size));

  it.each([
    ["<think>plan</think> Hi <|im_end|> junk", { answer: "Hi", thinking: "plan" }],
    ["<think> still thinking", { answer: "", thinking: "still thinking" }],
    ["plain</s>rest", { answer: "plain", thinking: "" }],
  ])("cleans %j", (raw, cleaned) => expect(cleanAnswer(raw)).toEqual(cleaned));

  it("titles a conversation by its first question, cut to 42 characters", () => {
    expect(conversationTitle([{ role: "user", content: "  what   is\nthis " }])).toBe("what is this");
    expect(conversationTitle([{ role: "user", content: "x".repeat(50) }])).toBe("x".repeat(42) + "…");
    expect(conversationTitle([])).toBe("…");
  });

  it("estimates tokens as a quarter of the collapsed length, rounded up", () => {
    expect([estimateTokens(""), estimateTokens("abcde"), estimateTokens("a    b")]).toEqual([0, 2, 1]);
  });

  it("asks the model not to think when reasoning is off", () => {
    expect(systemPrompt("quick", false).endsWith("\n\n/no_think")).toBe(true);
    expect(systemPrompt("quick", true)).not.toContain("/no_think");
  });

  it("keeps the 50 newest conversations and reads a damaged store as empty", () => {
    localStorage.clear();
    for (let i = 0; i < 51; i++) storeConversation(localStorage, { id: `c${i}`, title: "", messages: [], updatedAt: i });
    const list = readConversations(localStorage);
    expect(list).toHaveLength(50);
    expect(list[0].id).toBe("c50");
    expect(list.some((c) => c.id === "c0")).toBe(false);
    localStorage.setItem(STORAGE_KEYS.conversations, '{"not":"a list"}');
    expect(readConversations(localStorage)).toEqual([]);
  });
});

describe("ChatDocuments", () => {
  it("combines files under their names and sizes the context for them", async () => {
    const { combineDocuments, documentContext, needsSummary, fileName, mentionsIcd10 } = await import("./chatModel");
    expect(combineDocuments([{ name: "a.pdf", text: "A" }, { name: "b.pdf", text: "B" }])).toEqual({ name: "2 files", text: "===== a.pdf =====\nA\n\n\n===== b.pdf =====\nB" });
    expect([documentContext(100, 8192), documentContext(9000, 4096), documentContext(20000, 4096)]).toEqual([8192, 12288, 16384]);
    expect([needsSummary(14336), needsSummary(14337)]).toEqual([false, true]);
    expect([fileName("C:\\docs\\chart.pdf"), fileName("/tmp/x.pdf"), fileName("")]).toEqual(["chart.pdf", "x.pdf", "document.pdf"]);
    expect([mentionsIcd10("List ICD10 codes"), mentionsIcd10("icd-10"), mentionsIcd10("icd 10")]).toEqual([true, true, false]);
  });
});
