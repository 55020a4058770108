// Icons are drawn, never left to a font: every page is walked (each section of the main window with
// dictations and phrases, the recording overlay, the review card with suggestions) and each text
// used as an icon must be drawable by the fonts the pages bundle. An icon text is a text without
// letters or digits (a lone "⧉") or any pictograph ("✓", "⚠", "🗑"); outside texts (dictations,
// phrase titles, model names) are the user's and are left out.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bundledCoverage } from "./fontCoverage.mjs";
import { startHarness } from "./harness.mjs";
import { suggestion } from "./reviewAnswers.mjs";
import { MAIN_SETTINGS, mainAnswers } from "./mainAnswers.mjs";

let harness;
let covered;
before(async () => {
  harness = await startHarness();
  ({ covered } = await bundledCoverage(process.env.VEMTRA_UI_DIST));
});
after(() => harness?.close());

const entry = (id, saved) => ({ id, file_name: `rec-${id}.wav`, timestamp: 1735689600 + id, saved, title: "", transcription_text: `dictation ${id}`, post_processed_text: null, post_process_prompt: null, post_process_requested: false });
const PHRASES = [{ id: 1, key: "sig", aliases: ["insert signature"], expansion: "Kind regards,\nDr [name]", title: "Signature", favorite: false }];

// The icon texts on the page that hold a character the bundled fonts cannot draw, with where.
function undrawable(page, coveredList) {
  return page.evaluate((list) => {
    const drawable = new Set(list);
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const text = node.textContent.trim();
      if (text === "" || node.parentElement.closest("[data-outside-text], script, style")) continue;
      const icon = !/[\p{L}\p{N}]/u.test(text) || /[\p{So}\p{Extended_Pictographic}]/u.test(text);
      if (!icon) continue;
      const missing = [...text].filter((c) => !/\s/u.test(c) && !drawable.has(c.codePointAt(0)));
      if (missing.length) found.push(`${missing.join("")} in ${node.parentElement.outerHTML.slice(0, 140)}`);
    }
    return found;
  }, [...coveredList]);
}

test("every section of the main window draws its icons", async (t) => {
  const p = await harness.open("/", {
    answers: mainAnswers({
      get_app_settings: { ...MAIN_SETTINGS, debug_mode: true },
      get_history_entries: { entries: [entry(2, true), entry(1, false)], has_more: false },
      get_phrases: PHRASES,
      // One warning under the trigger fields.
      check_phrase: [{ severity: "warning", kind: "common_word", trigger: "insert signature", detail: null }],
    }),
    viewport: { width: 1100, height: 800 },
  });
  t.after(() => p.close());
  const { page } = p;
  await page.locator('[data-section="home"]').waitFor();
  const nav = page.getByRole("navigation", { name: "Main navigation" });
  const sections = await nav.getByRole("button").allTextContents();
  assert.ok(sections.length >= 9, `sections: ${sections}`);
  const found = [];
  for (const name of sections) {
    await nav.getByRole("button", { name, exact: true }).click();
    await page.waitForTimeout(300);
    if (name === "History") await page.getByTestId("history-entry").first().waitFor();
    if (name === "Phrases") await page.getByRole("textbox", { name: "Title" }).or(page.getByTestId("phrase-row").first()).first().waitFor();
    for (const f of await undrawable(page, covered)) found.push(`${name}: ${f}`);
  }
  await page.getByRole("button", { name: "Keep on screen (shrink to the compact bar)" }).click();
  await page.getByRole("group", { name: "Vemtra compact bar" }).waitFor();
  for (const f of await undrawable(page, covered)) found.push(`bar: ${f}`);
  await page.getByRole("button", { name: "Shrink to the mini bar" }).click();
  await page.getByRole("button", { name: "Show the compact bar" }).waitFor();
  for (const f of await undrawable(page, covered)) found.push(`mini bar: ${f}`);
  assert.deepEqual(found, []);
});


test("the review card and the recording overlay draw their icons", async (t) => {
  const card = await harness.open("/src/overlay/review/index.html", {
    viewport: { width: 420, height: 480 },
    answers: {
      get_app_settings: MAIN_SETTINGS,
      get_pending_review: null,
      get_transform_reasoning: false,
      ai_chat_supported: false,
      cloud_post_process_supported: false,
      get_cleanup_prefs: { mode: "letter", muted: [] },
      analyze_text: [suggestion(0, 3, "Teh", ["The"], { confident: true }), suggestion(8, 9, " ", [""], { confident: true })],
      apply_review_result: null,
    },
  });
  t.after(() => card.close());
  await card.waitListening("review-hide");
  await card.deliver("review-text", { text: "Teh cat  sat.", ai_available: false });
  await card.page.locator("[data-status=ready]").waitFor();
  const found = (await undrawable(card.page, covered)).map((f) => `review card: ${f}`);

  const overlay = await harness.open("/src/overlay/index.html", { viewport: { width: 368, height: 196 }, answers: { get_app_settings: MAIN_SETTINGS, cancel_operation: null } });
  t.after(() => overlay.close());
  await overlay.waitListening("show-overlay");
  for (const state of ["recording", "transcribing", "error", "streaming"]) {
    await overlay.deliver("show-overlay", state);
    await overlay.page.locator(`[data-state="${state}"]`).waitFor();
    for (const f of await undrawable(overlay.page, covered)) found.push(`overlay ${state}: ${f}`);
  }
  assert.deepEqual(found, []);
});
