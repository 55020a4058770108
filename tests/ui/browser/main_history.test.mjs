// The history section: pages of 30 as the user scrolls, live additions, a failed delete that
// reloads with a notice, and the history limit stored once when the field is left.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, openHome } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const entry = (id) => ({ id, file_name: `rec-${id}.wav`, timestamp: 1735689600 + id, saved: false, title: "", transcription_text: `dictation ${id}`, post_processed_text: null, post_process_prompt: null, post_process_requested: false });
// 65 entries, newest (highest id) first.
const ALL = Array.from({ length: 65 }, (_, i) => entry(65 - i));
const page = (from, to, more) => ({ entries: ALL.slice(from, to), has_more: more });

async function openHistory(answers) {
  const p = await openHome(harness, answers);
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "History" }).click();
  await p.page.locator('[data-section="history"]').waitFor();
  // The page's code comes when the section is first opened.
  await p.page.locator("main h1").waitFor();
  return p;
}

// The history page asks 30 at a time (Home asks for its own few).
const historyCalls = async (p) => (await p.calls()).filter((c) => c.command === "get_history_entries" && c.args.limit === 30).map((c) => c.args);
const rows = (p) => p.page.getByTestId("history-entry");

// A history back end that answers each page by its cursor, as the native side does.
const pagedHistory = (p) =>
  p.page.evaluate((all) => {
    window.__bridgeAnswers ??= {};
    Object.defineProperty(window.__bridgeAnswers, "get_history_entries", {
      get() {
        const { cursor, limit } = window.__bridge.calls.filter((c) => c.command === "get_history_entries").at(-1).args;
        const from = cursor === null ? 0 : all.findIndex((e) => e.id === cursor) + 1;
        return { entries: all.slice(from, from + limit), has_more: from + limit < all.length };
      },
    });
  }, ALL);

test("65 entries load as 30, 30 and 5 while scrolling, and a new dictation shows at the top", async () => {
  const p = await openHome(harness);
  await pagedHistory(p);
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "History" }).click();
  await rows(p).nth(29).waitFor();
  assert.equal(await rows(p).count(), 30);
  for (const shown of [60, 65]) {
    await p.page.getByTestId("history-end").scrollIntoViewIfNeeded();
    await rows(p).nth(shown - 1).waitFor();
  }
  await p.page.getByTestId("history-end").scrollIntoViewIfNeeded();
  await p.page.waitForTimeout(100); // nothing more is asked once has_more is false
  assert.deepEqual(await historyCalls(p), [
    { cursor: null, limit: 30 },
    { cursor: 36, limit: 30 },
    { cursor: 6, limit: 30 },
  ]);
  assert.equal(await rows(p).count(), 65);

  await p.deliver("history-update-payload", { action: "added", entry: entry(66) });
  await rows(p).first().getByText("dictation 66").waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a failed delete reloads the first page and shows a notice", async () => {
  const p = await openHistory({ get_history_entries: page(0, 3, false), delete_history_entry: { error: "locked" } });
  await rows(p).nth(2).waitFor();
  await rows(p).first().getByRole("button", { name: "Delete entry" }).click();
  await p.page.getByText("Failed to delete entry. Please try again.").waitFor();
  await rows(p).first().getByText("dictation 65").waitFor();
  assert.equal(await rows(p).count(), 3);
  const calls = await historyCalls(p);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1], { cursor: null, limit: 30 });
  await p.close();
});

test("the header's link, a drawn folder icon and its words, opens the recordings folder", async () => {
  const p = await openHistory({ open_recordings_folder: null });
  const link = p.page.getByRole("button", { name: "Open recordings folder", exact: true });
  assert.equal(await link.locator("svg").count(), 1);
  await link.click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "open_recordings_folder"));
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("an empty transcription cannot be copied and says how to retry", async () => {
  const p = await openHistory({ get_history_entries: { entries: [{ ...entry(1), transcription_text: "" }], has_more: false } });
  await p.page.getByText("Transcription failed. You can re-transcribe using the retry icon.").waitFor();
  assert.equal(await rows(p).first().getByRole("button", { name: "Copy transcription to clipboard" }).isDisabled(), true);
  await p.close();
});

test("the recording plays from the asset address of its path", async () => {
  const p = await openHistory({ get_history_entries: page(0, 1, false), get_audio_file_path: "/data/recordings/rec 65.wav" });
  await rows(p).first().getByRole("button", { name: "Play" }).click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "get_audio_file_path"));
  const call = (await p.calls()).find((c) => c.command === "get_audio_file_path");
  assert.deepEqual(call.args, { fileName: "rec-65.wav" });
  // Chromium knows no asset scheme (the program's web view serves it): the page's fetch of the
  // address fails, naming it.
  const url = "asset://localhost/%2Fdata%2Frecordings%2Frec%2065.wav";
  for (let i = 0; i < 50 && !(await p.problems()).some((m) => m.includes(url)); i++) await p.page.waitForTimeout(20);
  const problems = await p.problems();
  assert.ok(problems.some((m) => m.includes(url)), problems.join("\n"));
  await p.close();
});

test("a dictation whose recording could not be saved shows its text without a player", async () => {
  const kept = { ...entry(2), file_name: "", transcription_text: "kept without its recording" };
  const p = await openHistory({ get_history_entries: { entries: [kept, entry(1)], has_more: false } });
  await rows(p).nth(1).waitFor();
  const row = rows(p).first();
  await row.getByText("kept without its recording").waitFor();
  await row.getByText("No recording: it could not be saved.").waitFor();
  assert.equal(await row.getByRole("button", { name: "Play" }).count(), 0, "nothing to play");
  assert.equal(await row.getByRole("button", { name: "Re-transcribe" }).isDisabled(), true, "nothing to transcribe again");
  assert.equal(await row.getByRole("button", { name: "Copy transcription to clipboard" }).isDisabled(), false);
  const other = rows(p).nth(1);
  assert.equal(await other.getByRole("button", { name: "Play" }).count(), 1);
  assert.equal(await other.getByText("No recording: it could not be saved.").count(), 0);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
