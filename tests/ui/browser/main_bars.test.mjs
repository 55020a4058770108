// The compact bar and the mini bar: what they show, their window calls, and the ways back to the
// full window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { LAYOUT_CALLS, openHome, windowCallsOfClick } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

async function openBar(answers = {}) {
  const p = await openHome(harness, answers);
  await p.page.getByRole("button", { name: "Keep on screen (shrink to the compact bar)" }).click();
  await p.page.getByRole("group", { name: "Vemtra compact bar" }).waitFor();
  return p;
}

test("the compact bar shows the product, the status and the shortcut; dictation shows Listening", async () => {
  const p = await openBar();
  const bar = p.page.getByRole("group", { name: "Vemtra compact bar" });
  await bar.getByRole("status").getByText("Ready").waitFor();
  await bar.getByTitle("Dictation shortcut").waitFor();
  assert.equal(await bar.getByRole("button", { name: "Quick chat" }).count(), 0, "this build has no quick chat");
  await p.deliver("dictation-state", true);
  await bar.getByRole("status").getByText("Listening").waitFor();
  await bar.getByTitle("Dictation shortcut").waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("shrinking to the mini bar and back, then opening the full window", async () => {
  const p = await openBar();
  const button = (name) => p.page.getByRole("button", { name });
  assert.deepEqual(await windowCallsOfClick(p, "Shrink to the mini bar", button("Show the compact bar")), LAYOUT_CALLS.mini);
  assert.deepEqual(await windowCallsOfClick(p, "Show the compact bar", button("Shrink to the mini bar")), LAYOUT_CALLS.bar);
  await button("Shrink to the mini bar").click();
  assert.deepEqual(await windowCallsOfClick(p, "Open Vemtra", p.page.locator('[data-section="home"]')), LAYOUT_CALLS.full);
  await p.close();
});

test("open-section from the overlay brings the mini bar back to the full window at that section", async () => {
  const p = await openBar();
  await p.page.getByRole("button", { name: "Shrink to the mini bar" }).click();
  await p.page.getByRole("button", { name: "Show the compact bar" }).waitFor();
  const mark = (await p.calls()).length;
  await p.deliver("open-section", "phrases");
  await p.page.locator('[data-section="phrases"]').waitFor();
  const calls = await p.windowCalls(mark);
  assert.deepEqual(calls.find((c) => c[0] === "set_size"), ["set_size", { width: 860, height: 640 }]);
  await p.close();
});

test("with local AI chat the bar offers the quick chat: it opens under the bar and shows the back end's refusal as the answer", async () => {
  const p = await openBar({ ai_chat_supported: true, chat_stream: { error: "This build was compiled without local model support." }, list_local_models: [], sidecar_status: { backend: "none", ctx: 0, reason: "no AI backend", starting: false } });
  const mark = (await p.calls()).length;
  await p.page.getByRole("button", { name: "Quick chat" }).click();
  assert.deepEqual(await p.windowCalls(mark), [["set_size", { width: 372, height: 440 }]]);
  const box = p.page.getByRole("textbox", { name: "Ask a quick question…" });
  await box.fill("hello");
  await box.press("Enter");
  await p.page.getByText("This build was compiled without local model support.").waitFor();
  const sent = (await p.calls()).find((c) => c.command === "chat_stream").args;
  assert.equal(sent.nCtx, 8192);
  assert.deepEqual(sent.messages.at(-1), { role: "user", content: "hello" });
  await p.close();
});
