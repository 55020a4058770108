import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testBridge";
import { askHomeReadsEarly, EARLY_ANSWER_MS, readForHome } from "./homeReads";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    get_history_entries: { entries: [{ id: 1 }], has_more: false },
    get_phrases: [],
    get_usage_summary: null,
    get_phrase_usage: [],
  });
});

describe("Home's early reads", () => {
  it("serve Home's first read of each, and every later read asks anew", async () => {
    askHomeReadsEarly(() => 0);
    expect(bridge.called("get_history_entries")).toHaveLength(1);
    const first = await readForHome("latest", () => 100);
    expect(first.status).toBe("ok");
    expect(bridge.called("get_history_entries")).toHaveLength(1);
    await readForHome("latest", () => 200);
    expect(bridge.called("get_history_entries")).toHaveLength(2);
  });

  it("are asked again once stale, as when onboarding came first", async () => {
    askHomeReadsEarly(() => 0);
    await readForHome("phrases", () => EARLY_ANSWER_MS);
    expect(bridge.called("get_phrases")).toHaveLength(2);
  });
});
