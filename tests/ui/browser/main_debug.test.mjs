// The Debug page: its switches reach their commands, the release-note preview opens and closes,
// and the live logs show records drawn in batches.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { baseAnswers, startPreview } from "./mainPages.mjs";

let preview;
before(async () => (preview = await startPreview()));
after(() => preview?.close());

test("log level, live logs and the release-note preview", async () => {
  const p = await preview.open("debug", { answers: { ...baseAnswers(), set_log_level: null, is_laptop: false } });
  const { page } = p;
  await page.getByText("Diagnostics.").waitFor();
  await page.getByText("Waiting for logs").waitFor();

  await p.waitListening("log://log");
  await page.evaluate(() => {
    for (let i = 0; i < 1500; i++) window.__bridge.deliver("log://log", { level: i % 6, message: i === 1499 ? "<b>last</b>" : `record ${i}` });
  });
  await page.getByText("1000 lines").waitFor();
  assert.equal(await page.locator("[data-log-line]").count(), 1000);
  assert.equal(await page.locator("[data-testid=live-logs] b").count(), 0);
  assert.equal(await page.locator("[data-log-line]").last().textContent().then((t) => t.endsWith("<b>last</b>")), true);

  await page.getByRole("button", { name: "Pause" }).click();
  await page.evaluate(() => window.__bridge.deliver("log://log", { level: 3, message: "while paused" }));
  await page.getByText("Paused").waitFor();
  await page.waitForTimeout(600);
  assert.equal(await page.getByText("while paused").count(), 0);
  await page.getByRole("button", { name: "Resume" }).click();
  await page.getByText("while paused").waitFor();
  await page.getByRole("button", { name: "Clear" }).click();
  await page.getByText("Waiting for logs").waitFor();

  await page.getByRole("button", { name: "Log level" }).click();
  await page.getByRole("option", { name: "Debug" }).click();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_log_level"));
  const calls = await p.calls();
  assert.deepEqual(calls.find((c) => c.command === "set_log_level").args, { level: "debug" });

  await page.getByRole("button", { name: "Preview", exact: true }).click();
  await page.getByRole("dialog").getByText("New in Vemtra v0.9.0").waitFor();
  await page.getByRole("dialog").getByText("Welcome to Vemtra").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.ok(!(await p.calls()).some((c) => c.command === "change_whats_new_last_seen_version_setting"), "a preview stores nothing");

  assert.equal(await page.getByText("Clamshell Microphone").count(), 0);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("the page names why silence trimming is off, and says nothing while it works", async () => {
  const cause = "Failed to create SileroVad: Failed to create VAD: Load model from /opt/vemtra/resources/models/silero_vad_v4.onnx failed";
  const p = await preview.open("debug", { answers: { ...baseAnswers(), is_laptop: false, get_voice_activity_problem: cause } });
  const { page } = p;
  const notice = page.getByTestId("silence-trimming-off");
  await notice.getByText("Silence trimming is off: recordings keep all their sound").waitFor();
  await notice.getByText(cause).waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();

  const working = await preview.open("debug", { answers: { ...baseAnswers(), is_laptop: false } });
  await working.page.getByText("Diagnostics.").waitFor();
  await working.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "get_voice_activity_problem"));
  assert.equal(await working.page.getByTestId("silence-trimming-off").count(), 0);
  await working.close();
});

test("the page follows the detector while it is open: a failed load shows, a load that worked again hides it", async () => {
  const cause = "Failed to create SileroVad: Failed to create VAD: Load model from /opt/vemtra/resources/models/silero_vad_v4.onnx failed";
  const p = await preview.open("debug", { answers: { ...baseAnswers(), is_laptop: false, get_voice_activity_problem: null } });
  const { page } = p;
  await page.getByText("Diagnostics.").waitFor();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "get_voice_activity_problem"));
  const notice = page.getByTestId("silence-trimming-off");
  assert.equal(await notice.count(), 0);
  await p.answer("get_voice_activity_problem", cause); // the load a dictation began has failed
  await notice.getByText(cause).waitFor();
  await p.answer("get_voice_activity_problem", null); // the next dictation loaded it
  await notice.waitFor({ state: "detached" });
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
