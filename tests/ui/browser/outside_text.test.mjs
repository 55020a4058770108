// Texts from outside the program are isolated: an RTL override inside a phrase title does not
// reorder the sentence around it, and a dictation or phrase title in a right-to-left script takes
// its own direction in a left-to-right page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, mainAnswers } from "./mainAnswers.mjs";
import { extent } from "./textGeometry.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const RLO = "\u202E";

test("an RTL override in a phrase title leaves the overlay's sentence in order", async (t) => {
  const p = await harness.open("/src/overlay/index.html", { viewport: { width: 368, height: 160 }, answers: { get_app_settings: MAIN_SETTINGS, cancel_operation: null } });
  t.after(() => p.close());
  await p.waitListening("phrase-inserted");
  await p.deliver("show-overlay", "recording");
  await p.deliver("phrase-inserted", { label: `${RLO}invoice`, fields: 0 });
  const row = p.page.locator(".ov-row");
  await row.getByText("inserted").waitFor();
  const label = await extent(row, "invoice");
  const after = await extent(row, "inserted");
  assert.ok(after.left >= label.right - 0.5, `"inserted" (${after.left}) follows the title (${label.right})`);
});

test("a dictation and a phrase title in Arabic are laid out right to left in the English window", async (t) => {
  const arabic = "مرحبا بالعالم";
  const entry = { id: 1, file_name: "rec-1.wav", timestamp: 1735689600, saved: false, title: "", transcription_text: arabic, post_processed_text: null, post_process_prompt: null, post_process_requested: false };
  const p = await harness.open("/", {
    answers: mainAnswers({
      get_history_entries: { entries: [entry], has_more: false },
      get_phrases: [{ id: 1, key: "ar", aliases: [], expansion: "x", title: arabic, favorite: false }],
      check_phrase: [],
    }),
    viewport: { width: 1100, height: 800 },
  });
  t.after(() => p.close());
  const { page } = p;
  await page.locator('[data-section="home"]').waitFor();
  const nav = page.getByRole("navigation", { name: "Main navigation" });
  const rtl = (locator) => locator.evaluate((el) => el.matches(":dir(rtl)"));
  await nav.getByRole("button", { name: "History" }).click();
  const text = page.getByTestId("history-entry").getByText(arabic);
  await text.waitFor();
  assert.ok(await rtl(text), "the dictation runs right to left");
  assert.equal(await page.evaluate(() => document.documentElement.dir), "ltr");
  await nav.getByRole("button", { name: "Phrases" }).click();
  const title = page.getByTestId("phrase-row").getByText(arabic);
  await title.waitFor();
  assert.ok(await rtl(title), "the phrase title runs right to left");
});
