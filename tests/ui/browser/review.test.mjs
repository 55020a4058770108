// The review card page in Chromium: keyboard control of the proofreading panel, applying, the
// window's height and copying.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { REVIEW_ANSWERS, suggestion } from "./reviewAnswers.mjs";
import { lineTops } from "./textGeometry.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const sug = suggestion;

const TEXT = "Teh cat sat on teh mat.";
const ANSWERS = {
  ...REVIEW_ANSWERS,
  analyze_text: [sug(0, 3, "Teh", ["The"], { confident: true }), sug(15, 18, "teh", ["the"])],
};

async function card(t, options = {}) {
  const p = await openPage(harness, "/src/overlay/review/index.html", {
    viewport: { width: 420, height: 480 },
    ...options,
    answers: { ...ANSWERS, ...options.answers },
  });
  t.after(() => p.close());
  await p.waitListening("review-hide");
  return p;
}

async function review(p, text = TEXT, ai = false) {
  await p.deliver("review-text", { text, ai_available: ai });
  await p.page.locator("[data-status=ready]").waitFor();
}

const called = async (p, command) => (await p.calls()).filter((c) => c.command === command).map((c) => c.args);

test("Space toggles the focused fix and Enter applies the corrected text", async (t) => {
  const p = await card(t);
  await review(p);
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press(" ");
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "apply_review_result"));
  assert.deepEqual(await called(p, "apply_review_result"), [{ text: "The cat sat on the mat.", keepOpen: false }]);
  assert.deepEqual(await p.problems(), []);
});

test("Shift+Enter applies and keeps the card; the next Enter closes it without pasting again", async (t) => {
  const p = await card(t);
  await review(p);
  await p.page.keyboard.press("Shift+Enter");
  await p.page.getByText("Applied ✓ · Ctrl+Z in your app to undo · Enter or Esc to close").waitFor();
  await p.page.getByRole("button", { name: "Done" }).waitFor();
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "cancel_review"));
  assert.deepEqual(await called(p, "apply_review_result"), [{ text: "The cat sat on teh mat.", keepOpen: true }]);
  assert.deepEqual(await p.problems(), []);
});

test("keys typed in the command box stay there, and Escape there cancels the review", async (t) => {
  const p = await card(t, { answers: { ai_chat_supported: true } });
  await review(p, TEXT, true);
  const box = p.page.getByPlaceholder("Type or say what to do…");
  await box.click();
  await p.page.keyboard.type("a ");
  await p.page.keyboard.press("ArrowDown");
  assert.equal(await box.inputValue(), "a ");
  assert.equal(await p.page.locator("[aria-current=true]").getAttribute("data-suggestion"), "0");
  await p.page.keyboard.press("Escape");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "cancel_review"));
  assert.deepEqual(await called(p, "apply_review_result"), []);
  assert.deepEqual(await p.problems(), []);
});

test("the window follows the card: at most 480 and at least 96 logical pixels tall", async (t) => {
  const p = await card(t);
  const lastSize = async () => (await called(p, "plugin:window|set_size")).at(-1);
  await review(p, TEXT + " word".repeat(600));
  await p.page.waitForFunction(() => window.__bridge.calls.filter((c) => c.command === "plugin:window|set_size").at(-1)?.args.height === 480);
  assert.equal((await lastSize()).width, 420);
  await p.deliver("review-hide");
  await p.page.setViewportSize({ width: 420, height: 60 });
  await p.answer("analyze_text", []);
  await review(p, "Short.");
  await p.page.waitForFunction(() => window.__bridge.calls.filter((c) => c.command === "plugin:window|set_size").at(-1)?.args.height < 480);
  const small = await lastSize();
  assert.ok(small.height >= 96 && small.height < 480, JSON.stringify(small));
  assert.deepEqual(await p.problems(), []);
});

test("Copy hands the corrected text to the program's clipboard; outside text stays text", async (t) => {
  const p = await card(t);
  const evil = '<img src=x onerror="window.__pwned=1">';
  await review(p, `Teh ${evil} end`);
  await p.page.getByText(evil, { exact: false }).first().waitFor();
  await p.page.getByRole("button", { name: "Copy" }).click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "copy_review_result"));
  assert.deepEqual(await called(p, "copy_review_result"), [{ text: `The ${evil} end` }]);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await p.problems(), []);
});

test("a copy or an apply that failed says so on the card", async (t) => {
  const notPasted = "Could not paste: the window the text came from is gone or did not come to the front. The text is on the clipboard; paste it with Ctrl+V.";
  const p = await card(t, {
    answers: { copy_review_result: { error: "the clipboard is busy" }, apply_review_result: { error: notPasted } },
    held: ["apply_review_result"],
  });
  await review(p);
  await p.page.getByRole("button", { name: "Copy" }).click();
  await p.page.getByText("Couldn't copy to clipboard: the clipboard is busy").waitFor();
  // Enter: the card is hidden first, then the answer comes and the card is shown again.
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "apply_review_result"));
  await p.deliver("review-hide");
  await p.release("apply_review_result");
  await p.page.getByText(notPasted).waitFor();
  assert.equal(await p.page.getByText("Applied ✓", { exact: false }).count(), 0);
  assert.deepEqual(await p.problems(), []);
});

test("a card that loads after the review was sent asks for it", async (t) => {
  const p = await card(t, { answers: { get_pending_review: [TEXT, false] } });
  await p.page.locator("[data-status=ready]").waitFor();
  await p.page.getByText("Correctness · 1/2 accepted").waitFor();
  assert.deepEqual(await called(p, "get_pending_review"), [{}]);
  assert.deepEqual(await p.problems(), []);
});

test("long words and links wrap inside the text box; key hints and replacements never break inside", async (t) => {
  const p = await card(t);
  const url = "https://example.com/download?token=" + "A1b2C3d4E5".repeat(15);
  const text = `Teh link ${url} here`;
  await p.answer("analyze_text", [sug(0, 3, "Teh", ["The first replacement", "Another longer one", "A third choice"], { confident: true })]);
  await review(p, text);
  const box = p.page.locator("[data-status=ready] .whitespace-pre-wrap").first();
  const overflow = await box.evaluate((el) => el.scrollWidth - el.clientWidth);
  assert.equal(overflow, 0, "the link stays inside the box");
  for (const hint of ["Enter apply", "Shift+Enter apply & keep", "↑↓ move", "Space toggle", "A accept group", ". more", "Esc cancel"]) {
    const tops = await lineTops(p.page.locator("body"), hint);
    assert.equal(tops?.length, 1, `"${hint}" on one line: ${tops}`);
  }
  for (const name of ["The first replacement", "Another longer one", "A third choice"]) {
    const tops = await lineTops(p.page.getByRole("listitem").getByRole("button", { name, exact: true }), name);
    assert.equal(tops?.length, 1, `"${name}" on one line: ${tops}`);
  }
  assert.deepEqual(await p.problems(), []);
});

test("a word with combining marks can be added to My Words", async (t) => {
  const p = await card(t, { answers: { add_custom_dictionary_word: ["cafe\u0301"] } });
  await p.answer("analyze_text", [sug(0, 5, "cafe\u0301", ["café"])]);
  await review(p, "cafe\u0301 au lait");
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press(".");
  await p.page.getByRole("menuitem", { name: "Never flag “cafe\u0301”", exact: false }).waitFor();
  await p.page.keyboard.press("n");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "add_custom_dictionary_word"));
  assert.deepEqual(await called(p, "add_custom_dictionary_word"), [{ word: "cafe\u0301" }]);
});
