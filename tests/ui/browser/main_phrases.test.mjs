// The phrase library: autosave of an edited phrase, a new phrase saved once it has a trigger,
// search, and the phrase-pack import dialog.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { RECORDING_ANSWERS, mainAnswers, recordShortcut, settingsWithBindings } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const PHRASES = [
  { id: 1, key: "sig", aliases: ["insert signature"], expansion: "Kind regards,\nDr [name]", title: "Signature", favorite: false },
  { id: 2, key: "fu", aliases: [], expansion: "Follow up in *** weeks.", title: "", favorite: true },
];

async function openPhrases(answers = {}) {
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_phrases: PHRASES, check_phrase: [], ...answers }), viewport: { width: 1100, height: 800 } });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Phrases" }).click();
  await p.page.locator('[data-section="phrases"]').waitFor();
  await p.page.getByTestId("phrase-row").first().waitFor();
  return p;
}

const callsOf = async (p, command) => (await p.calls()).filter((c) => c.command === command).map((c) => c.args);

test("edits save by themselves once, after the typing stops", async () => {
  const p = await openPhrases({ update_phrase: { ...PHRASES[1], expansion: "Follow up in *** days." } });
  // Favourites come first, so the editor opens on .fu.
  const text = p.page.locator("#phrase-expansion");
  assert.equal(await text.inputValue(), "Follow up in *** weeks.");
  await text.fill("Follow up in *** days.");
  await p.page.getByRole("status").getByText("Saved").waitFor();
  assert.deepEqual(await callsOf(p, "update_phrase"), [{ id: 2, key: "fu", aliases: [], expansion: "Follow up in *** days.", title: null }]);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a new phrase is not sent until it has a trigger, then moves to its own row", async () => {
  const saved = { id: 7, key: "", aliases: ["sign off"], expansion: "Best wishes", title: "", favorite: false };
  const p = await openPhrases({ add_phrase: saved });
  await p.page.getByRole("button", { name: "New phrase" }).first().click();
  await p.page.locator("#phrase-expansion").fill("Best wishes");
  await p.page.getByText("Not saved: add a Type or Say trigger").waitFor();
  assert.deepEqual(await callsOf(p, "add_phrase"), []);
  await p.page.getByRole("textbox", { name: "Spoken triggers, separated by commas" }).fill(" , sign off,");
  await p.page.locator("#phrase-row-7").waitFor();
  assert.deepEqual(await callsOf(p, "add_phrase"), [{ key: "", aliases: ["sign off"], expansion: "Best wishes", title: null }]);
  await p.close();
});

test("search matches every word in triggers, titles and texts", async () => {
  const p = await openPhrases();
  const search = p.page.getByRole("searchbox", { name: "Find a phrase by trigger, spoken words, title or text" });
  await search.fill("INSERT sig");
  await p.page.getByText("1 of 2").waitFor();
  assert.equal(await p.page.getByTestId("phrase-row").count(), 1);
  await search.fill("nothing here");
  await p.page.getByText("No phrase matches “nothing here”.").waitFor();
  await search.press("Escape");
  await p.page.getByText("2 phrases").waitFor();
  await p.close();
});

test("the jump-field hotkeys are shortcut recorders that store the new combination", async () => {
  const p = await openPhrases({ get_app_settings: settingsWithBindings({ next_field: "ctrl+alt+n", previous_field: "ctrl+alt+p", clear_fields: "" }), ...RECORDING_ANSWERS });
  const group = p.page.locator("#jump-fields");
  await group.getByRole("heading", { name: "Previous field", exact: true }).waitFor();
  await group.getByRole("heading", { name: "Clear remaining fields", exact: true }).waitFor();
  assert.deepEqual(await recordShortcut(p, "Next field", "Ctrl + Alt + N", "Alt+F9"), [{ id: "next_field", binding: "alt+f9" }]);
  await p.close();
});

const pack = (items) => ({ token: 4, origin: "file", pack_id: "clinic", pack_version: "1.0", library_count: 2, items });
const item = (index, key, conflict, issues = []) => ({ index, phrase_id: `clinic.${key}`, key, aliases: [], preview: `text of ${key}`, license: "CC0", contributor: "Ann", conflict: conflict ? { existing_id: 1, existing_preview: "mine", keep_both_key: `${key}2` } : null, issues });

test("a pack whose every phrase conflicts has nothing to import until the user chooses", async () => {
  const p = await openPhrases({ pick_phrase_import_file: pack([item(0, "sig", true), item(1, "fu", true)]), apply_phrase_import: { added: 1, replaced: 0, skipped: 1, renamed: [["sig", "sig2"]] } });
  await p.page.getByRole("button", { name: "Import from Phrasehub" }).click();
  const dialog = p.page.getByRole("dialog");
  await dialog.getByText("0 new · 0 replaced · 2 skipped").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Nothing to import" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Keep both (as .sig2)" }).click();
  await dialog.getByRole("button", { name: "Import 1 phrase" }).click();
  await p.page.getByText("Phrases imported: 1 added, 0 replaced, 1 skipped.").waitFor();
  await p.page.getByText(".sig was added as .sig2.").waitFor();
  assert.deepEqual(await callsOf(p, "apply_phrase_import"), [{ token: 4, choices: [{ index: 0, action: "keep_both" }, { index: 1, action: "skip" }] }]);
  await dialog.waitFor({ state: "detached" });
  await p.close();
});

test("a pack phrase whose trigger fails the editor's checks is shown with the reason and never imported", async () => {
  const refused = item(0, "cm", false, [{ severity: "error", kind: "punctuation", trigger: "comma", detail: "comma" }]);
  const warned = item(1, "th", false, [{ severity: "warning", kind: "common_word", trigger: "the", detail: null }]);
  const p = await openPhrases({ pick_phrase_import_file: pack([refused, warned, item(2, "ok", false)]), apply_phrase_import: { added: 1, replaced: 0, skipped: 2, renamed: [] } });
  await p.page.getByRole("button", { name: "Import from Phrasehub" }).click();
  const dialog = p.page.getByRole("dialog");
  const rows = dialog.getByTestId("import-item");
  await rows.nth(0).getByText("“comma” is taken by spoken punctuation (“comma”). Pick different words.").waitFor();
  await rows.nth(0).getByText("Not imported because of the trigger problem above.").waitFor();
  assert.equal(await rows.nth(0).getByRole("checkbox").count(), 0);
  await rows.nth(1).getByText(/“the” is a very common word/).waitFor();
  assert.equal(await rows.nth(1).getByRole("checkbox").isChecked(), false);
  await dialog.getByText("1 new · 0 replaced · 2 skipped").waitFor();
  await dialog.getByRole("button", { name: "Import 1 phrase" }).click();
  await p.page.getByText("Phrases imported: 1 added, 0 replaced, 2 skipped.").waitFor();
  assert.deepEqual(await callsOf(p, "apply_phrase_import"), [{ token: 4, choices: [{ index: 0, action: "skip" }, { index: 1, action: "skip" }, { index: 2, action: "import" }] }]);
  await p.close();
});

test("an import waiting at start shows its error by its code, with the details, in any section", async () => {
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_pending_phrase_import: { preview: null, error: "import:too_large|12 MB" } }) });
  const dialog = p.page.getByRole("dialog");
  await dialog.getByText("This phrase pack is too large to import.").waitFor();
  await dialog.getByText("Details").click();
  await dialog.getByText("12 MB").waitFor();
  await dialog.getByRole("button", { name: "Close" }).first().click();
  await dialog.waitFor({ state: "detached" });
  await p.close();
});

// A library of 59 phrases, "Phrase 1" to "Phrase 59" (.p1 to .p59), none a favourite.
const MANY = Array.from({ length: 59 }, (_, i) => ({ id: i + 1, key: `p${i + 1}`, aliases: [], expansion: `Text ${i + 1}`, title: `Phrase ${i + 1}`, favorite: false }));
const focused = (page) => page.evaluate(() => ({ label: document.activeElement?.getAttribute("aria-label") ?? "", text: document.activeElement?.textContent ?? "", row: document.activeElement?.closest("[data-testid=phrase-row]")?.id ?? null }));

test("the phrase list is one tab stop: the arrow keys move in it, Return opens the phrase and the editor takes the focus", async () => {
  const p = await openPhrases({ get_phrases: MANY, set_phrase_favorite: null });
  const { page } = p;
  const search = page.getByRole("searchbox", { name: "Find a phrase by trigger, spoken words, title or text" });
  await search.focus();
  // One Tab into the list, at the selected phrase; the next one leaves it.
  await page.keyboard.press("Tab");
  assert.equal((await focused(page)).row, "phrase-row-1");
  await page.keyboard.press("Tab");
  assert.equal((await focused(page)).row, null, "a second Tab leaves the list");
  await page.keyboard.press("Shift+Tab");
  assert.equal((await focused(page)).row, "phrase-row-1", "Shift+Tab comes back to the same row");

  // The dropdowns' keys: Down, End, Home, typed letters.
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused(page)).row, "phrase-row-2");
  await page.keyboard.press("End");
  assert.equal((await focused(page)).row, "phrase-row-59");
  await page.keyboard.press("Home");
  assert.equal((await focused(page)).row, "phrase-row-1");
  await page.keyboard.press("ArrowUp");
  assert.equal((await focused(page)).row, "phrase-row-1", "Up stops at the first row");
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowUp");
  assert.equal((await focused(page)).row, "phrase-row-58");

  // Return opens it in the editor, whose first field takes the focus.
  await page.keyboard.press("Enter");
  const title = page.getByRole("textbox", { name: "Phrase title" });
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Phrase title");
  assert.equal(await title.inputValue(), "Phrase 58");
  assert.equal(await page.locator("#phrase-expansion").inputValue(), "Text 58");

  // Back in the list, at the row just opened; Return on it again goes to the editor.
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  assert.equal((await focused(page)).row, "phrase-row-58");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Phrase title");

  // A row's star: the arrow towards the line's end reaches it, Space presses it, the arrow back returns.
  await search.focus();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  assert.equal((await focused(page)).label, "Add .p1 to favorites");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_phrase_favorite"));
  assert.deepEqual(await callsOf(p, "set_phrase_favorite"), [{ id: 1, favorite: true }]);
  await page.keyboard.press("ArrowLeft");
  assert.equal((await focused(page)).row, "phrase-row-1");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("every way out of the phrase delete dialog gives the focus back; a delete gives it to the next phrase, then to the empty library", async () => {
  const p = await openPhrases({ delete_phrase: null });
  const { page } = p;
  const opener = page.getByRole("button", { name: "Delete phrase" });
  const dialog = page.getByRole("dialog");
  const focused = (locator) => locator.evaluate((e) => e === document.activeElement);
  // Waits a moment for the focus to settle (the assertion after it says what was wanted).
  const settled = (where) => page.waitForFunction(where, null, { timeout: 5000 }).catch(() => {});
  const openDialog = async () => {
    await opener.focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement));
    assert.ok(await focused(dialog.getByRole("button", { name: "Cancel" })), "the safe answer has the focus");
  };
  const ways = {
    Escape: () => page.keyboard.press("Escape"),
    "Return on Cancel": () => page.keyboard.press("Enter"),
    "the close button": () => dialog.getByRole("button", { name: "Close" }).click(),
  };
  for (const [way, close] of Object.entries(ways)) {
    await openDialog();
    await close();
    await dialog.waitFor({ state: "detached" });
    await settled(() => document.activeElement?.getAttribute("aria-label") === "Delete phrase");
    assert.ok(await focused(opener), `${way}: the focus is back on Delete phrase`);
  }
  assert.deepEqual(await callsOf(p, "delete_phrase"), []);

  // Favourites first: the editor shows .fu; once it is deleted the list selects .sig.
  await openDialog();
  await dialog.getByRole("button", { name: "Delete", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await settled(() => document.activeElement?.closest("#phrase-row-1") != null);
  assert.ok(await focused(page.locator("#phrase-row-1 [data-row-index]")), "the next phrase's row has the focus");
  await openDialog();
  await dialog.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByText("Your phrase library is empty").waitFor();
  await settled(() => document.activeElement?.textContent === "New phrase");
  assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-section]")?.dataset.section), "phrases", "the focus stays on the page");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "New phrase");
  assert.deepEqual(await callsOf(p, "delete_phrase"), [{ id: 2 }, { id: 1 }]);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a delete in a filtered list gives the focus to the next shown phrase, else the one before, else the search box", async () => {
  const visits = [
    { id: 1, key: "v1", aliases: [], expansion: "Visit one", title: "", favorite: false },
    { id: 2, key: "other", aliases: [], expansion: "Something else", title: "", favorite: false },
    { id: 3, key: "v3", aliases: [], expansion: "Visit three", title: "", favorite: false },
    { id: 4, key: "v4", aliases: [], expansion: "Visit four", title: "", favorite: false },
  ];
  const p = await openPhrases({ get_phrases: visits, delete_phrase: null });
  const { page } = p;
  const dialog = page.getByRole("dialog");
  const focusedRow = () => page.evaluate(() => document.activeElement?.closest('[data-testid="phrase-row"]')?.id ?? null);
  const deleteByKeyboard = async () => {
    await page.getByRole("button", { name: "Delete phrase" }).focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Delete", exact: true }).press("Enter");
    await dialog.waitFor({ state: "detached" });
  };
  const search = page.getByRole("searchbox", { name: "Find a phrase by trigger, spoken words, title or text" });
  await search.fill("visit");
  await page.getByText("3 of 4").waitFor();
  await page.locator("#phrase-row-3 [data-row-index]").click();
  // The rows shown: .v1, .v3, .v4. The next shown row, not the library's first phrase.
  await deleteByKeyboard();
  await page.waitForFunction(() => document.activeElement?.closest("#phrase-row-4") != null, null, { timeout: 5000 }).catch(() => {});
  assert.equal(await focusedRow(), "phrase-row-4", "the next shown phrase has the focus");
  // The last row shown: the one before it.
  await deleteByKeyboard();
  await page.waitForFunction(() => document.activeElement?.closest("#phrase-row-1") != null, null, { timeout: 5000 }).catch(() => {});
  assert.equal(await focusedRow(), "phrase-row-1", "the phrase before it has the focus");
  // No row shown any more, the library not empty: the search box.
  await deleteByKeyboard();
  await page.getByText("No phrase matches “visit”.").waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "search", null, { timeout: 5000 }).catch(() => {});
  assert.ok(await search.evaluate((e) => e === document.activeElement), "the search box has the focus");
  assert.deepEqual(await callsOf(p, "delete_phrase"), [{ id: 3 }, { id: 4 }, { id: 1 }]);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

// A box whose content is wider than itself (it would scroll sideways, or spill over what is beside it).
const spills = (locator) => locator.evaluate((el) => el.scrollWidth > el.clientWidth + 1);
const inside = (inner, outer) => inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.width <= outer.x + outer.width + 1 && inner.y + inner.height <= outer.y + outer.height + 1;

test("a 5,000-character trigger keeps to its row, and the delete dialog's title keeps its close button on the screen", async () => {
  const viewport = { width: 680, height: 570 };
  const long = { id: 3, key: "k".repeat(5000), aliases: ["say " + "a".repeat(300)], expansion: "x", title: "T".repeat(300), favorite: true };
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_phrases: [long, ...PHRASES], check_phrase: [] }), viewport });
  const { page } = p;
  await page.locator('[data-section="home"]').waitFor();
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Phrases" }).click();
  const list = page.getByRole("list", { name: "Your library" });
  const row = page.locator("#phrase-row-3");
  await row.waitFor();
  assert.equal(await spills(list), false, "the list does not scroll sideways");
  const star = row.getByRole("button", { name: /favorite/i });
  assert.ok(inside(await star.boundingBox(), await list.boundingBox()), "the row's star stays in the list");

  await page.getByRole("button", { name: "Delete phrase" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  const screen = { x: 0, y: 0, ...viewport };
  const box = await dialog.boundingBox();
  assert.ok(inside(box, screen), "the dialog stays in the window");
  for (const name of ["Close", "Cancel", "Delete"]) {
    const button = await dialog.getByRole("button", { name, exact: true }).boundingBox();
    assert.ok(button && inside(button, box), `${name} stays in the dialog`);
  }
  assert.equal(await spills(dialog.getByRole("heading")), false, "the title wraps in the dialog");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
