// The pages in the other interface languages: the main window in German, Japanese, Arabic and
// Traditional Chinese with every section in its language and no raw key anywhere; Arabic laid out
// right to left (sidebar, switches, segmented controls, bars, keycaps, English texts that keep
// their own direction) in the main window, the overlay and the review card; the language chosen
// from the settings, else from the system, and changed from the About page; Turkish, Russian and
// Vietnamese letters drawn with the bundled font.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, MODEL, mainAnswers } from "./mainAnswers.mjs";
import { REVIEW_ANSWERS, suggestion } from "./reviewAnswers.mjs";
import { charBoxes, extent, lineTops } from "./textGeometry.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const uiDir = resolve(process.env.VEMTRA_UI_DIR ?? join(here, "../../../ui"));
const locale = (code) => JSON.parse(readFileSync(join(uiDir, "src/locales", code, "translation.json"), "utf8"));
const textOf = (texts, key) => key.split(".").reduce((o, k) => o?.[k], texts);
// A text as read, without the marks that isolate a text of the other direction.
const plain = (s) => s.replace(/[\u2066-\u2069]/g, "");

const SIDEBAR = ["home", "phrases", "dictation", "cleanup", "dictionaries", "history", "advanced", "about"];
const SECTION_IDS = { home: "home", phrases: "phrases", dictation: "general", cleanup: "cleanup", dictionaries: "dictionaries", history: "history", advanced: "advanced", about: "about" };

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

async function openMain(t, { language = "", os, viewport = { width: 1100, height: 760 }, over = {} } = {}) {
  const p = await harness.open("/", {
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, app_language: language }, change_app_language_setting: null, ...over }),
    viewport,
    os,
  });
  t.after(() => p.close());
  await p.page.locator('[data-section="home"]').waitFor();
  return p;
}

const documentLanguage = (p) => p.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
const waitForLanguage = (p, code) => p.page.waitForFunction((c) => document.documentElement.lang === c, code);
const nav = (p) => p.page.getByRole("navigation", { name: /./ }).first();

// Texts and the attributes people read (names, tooltips, placeholders) that hold a translation key
// as it is written in the files ("settings.general.title"): a key that found no text.
function rawKeysShown(page) {
  const groups = Object.keys(locale("en"));
  return page.evaluate((groups) => {
    const key = new RegExp(`(?:^|[^\\w.])((?:${groups.join("|")})\\.[A-Za-z0-9_]+(?:\\.[A-Za-z0-9_]+)*)`, "g");
    const found = [];
    const look = (where, s) => {
      for (const m of (s ?? "").matchAll(key)) found.push(`${where}: ${m[1]}`);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) look("text", walker.currentNode.textContent);
    for (const el of document.body.querySelectorAll("*"))
      for (const a of ["aria-label", "title", "placeholder", "alt", "aria-description"]) if (el.hasAttribute(a)) look(a, el.getAttribute(a));
    return found;
  }, groups);
}

// Tooltips (title attributes) that show isolate marks: the desktop draws them as characters.
const tooltipsWithMarks = (page) =>
  page.evaluate(() => [...document.querySelectorAll("[title]")].map((el) => el.getAttribute("title")).filter((s) => /[\u2066-\u2069]/.test(s)).map((s) => JSON.stringify(s)));

for (const [code, dir] of [
  ["de", "ltr"],
  ["ja", "ltr"],
  ["ar", "rtl"],
  ["zh-TW", "ltr"],
]) {
  test(`the main window in ${code}: its language and direction, its texts, and no raw key nor marked tooltip on any section`, async (t) => {
    const texts = locale(code);
    const p = await openMain(t, { language: code });
    await waitForLanguage(p, code);
    assert.deepEqual(await documentLanguage(p), [code, dir]);
    const sidebar = p.page.getByRole("navigation", { name: textOf(texts, "sidebar.navLabel") });
    const labels = (await sidebar.getByRole("button").allInnerTexts()).map(plain);
    assert.deepEqual(labels, SIDEBAR.map((k) => textOf(texts, `sidebar.${k}`)));
    for (const k of SIDEBAR) {
      const label = textOf(texts, `sidebar.${k}`);
      await sidebar.getByRole("button", { name: label, exact: true }).click();
      await p.page.locator(`[data-section="${SECTION_IDS[k]}"]`).waitFor();
      await p.page.getByRole("navigation", { name: textOf(locale("en"), "shell.breadcrumb") }).getByText(label, { exact: true }).waitFor();
      // The page's code comes when the section is first opened: its texts are there once it has.
      await p.page.waitForFunction(() => (document.querySelector("main")?.innerText ?? "").trim() !== "");
      await p.page.waitForTimeout(100);
      assert.deepEqual(await rawKeysShown(p.page), [], `raw keys on ${k}`);
      assert.deepEqual(await tooltipsWithMarks(p.page), [], `tooltips with isolate marks on ${k}`);
    }
    // The About page speaks of the interface language in the language itself.
    await p.page.getByText(textOf(texts, "appLanguage.title"), { exact: true }).waitFor();
  });
}

test("ar: the sidebar stands on the right, English texts keep their own direction and the keycaps their order", async (t) => {
  const p = await openMain(t, { language: "ar" });
  await waitForLanguage(p, "ar");
  const aside = await p.page.locator("aside").first().boundingBox();
  const main = await p.page.locator("main").boundingBox();
  assert.ok(aside.x >= main.x + main.width - 1, `the sidebar (${aside.x}) is right of the page (${main.x + main.width})`);

  // Home's title has no Arabic text: it is the English one, which ends in its full stop.
  const title = p.page.getByRole("heading", { level: 1 });
  const boxes = await charBoxes(title, "Ready for your next draft.");
  assert.ok(boxes.at(-1).left > boxes[0].right, `the full stop (${boxes.at(-1).left}) ends the English title (${boxes[0].right})`);

  const keys = p.page.locator("kbd", { hasText: "Ctrl" }).first().locator("xpath=ancestor::span[@dir='ltr'][1]");
  const ctrl = await extent(keys, "Ctrl");
  const space = await extent(keys, "Space");
  assert.ok(ctrl.right <= space.left, "Ctrl comes first, on the left, as it is pressed first");
});

test("ar: switches, segmented controls and the model's bars run from the right", async (t) => {
  const texts = locale("ar");
  const p = await openMain(t, { language: "ar", over: { get_app_settings: { ...MAIN_SETTINGS, app_language: "ar", push_to_talk: false, start_hidden: true, autostart_enabled: false } } });
  await waitForLanguage(p, "ar");
  const sidebar = p.page.getByRole("navigation", { name: textOf(texts, "sidebar.navLabel") });

  await sidebar.getByRole("button", { name: textOf(texts, "sidebar.dictation"), exact: true }).click();
  const modes = p.page.getByRole("radiogroup").first();
  await modes.waitFor();
  const radios = modes.getByRole("radio");
  const first = await radios.nth(0).boundingBox();
  const second = await radios.nth(1).boundingBox();
  assert.ok(first.x > second.x, "the first option stands on the right");

  await sidebar.getByRole("button", { name: textOf(texts, "sidebar.advanced"), exact: true }).click();
  await p.page.locator('[data-section="advanced"]').waitFor();
  // The page's code comes when the section is first opened.
  await p.page.locator('[data-section="advanced"] input[role="switch"]').first().waitFor();
  // The knob of a switch that is off rests on the right, of one that is on on the left.
  const knobs = await p.page.evaluate(() =>
    [...document.querySelectorAll('input[role="switch"]')].map((input) => {
      const track = input.parentElement.getBoundingClientRect();
      const knob = input.parentElement.lastElementChild.getBoundingClientRect();
      return { on: input.checked, knobCentre: knob.left + knob.width / 2, trackCentre: track.left + track.width / 2 };
    }),
  );
  assert.ok(knobs.some((k) => k.on) && knobs.some((k) => !k.on), JSON.stringify(knobs));
  for (const k of knobs) assert.equal(k.knobCentre < k.trackCentre, k.on, JSON.stringify(k));

  // The accuracy bar of the model card fills from the right.
  const bar = await p.page.evaluate(() => {
    const fill = [...document.querySelectorAll("div.bg-accent")].find((d) => d.style.width && d.parentElement.classList.contains("bg-inset"));
    const f = fill.getBoundingClientRect();
    const track = fill.parentElement.getBoundingClientRect();
    return { fillRight: f.right, trackRight: track.right, fillLeft: f.left, trackLeft: track.left };
  });
  assert.ok(Math.abs(bar.fillRight - bar.trackRight) < 1 && bar.fillLeft > bar.trackLeft + 1, JSON.stringify(bar));
});

test("ar: what the user wrote keeps its own direction, and a recording plays left to right", async (t) => {
  const texts = locale("ar");
  const entry = { id: 1, file_name: "rec-1.wav", timestamp: 1735689600, saved: false, title: "", transcription_text: "Hello there.", post_processed_text: null, post_process_prompt: null, post_process_requested: false };
  const p = await openMain(t, {
    language: "ar",
    over: {
      get_phrases: [{ id: 1, key: "sig", aliases: [], expansion: "Best regards,\n[name]", title: "Signature", favorite: false }],
      check_phrase: [],
      get_history_entries: { entries: [entry], has_more: false },
    },
  });
  await waitForLanguage(p, "ar");
  const sidebar = p.page.getByRole("navigation", { name: textOf(texts, "sidebar.navLabel") });
  await sidebar.getByRole("button", { name: textOf(texts, "sidebar.phrases"), exact: true }).click();
  await p.page.getByTestId("phrase-row").first().click();
  const expansion = p.page.locator("#phrase-expansion");
  await expansion.waitFor();
  assert.ok(await expansion.evaluate((el) => el.matches(":dir(ltr)")), "the English expansion runs left to right");
  assert.ok(await p.page.getByTestId("expansion-mirror").evaluate((el) => el.matches(":dir(ltr)")), "and so does its highlighted copy");
  // The trigger's dot stands before it, on its left, as it is typed.
  // (The phrase editor's texts are English on an Arabic page: that group is not translated.)
  const trigger = p.page.getByRole("textbox", { name: /^\u2068Typed trigger/ });
  const dot = await trigger.evaluate((input) => input.previousElementSibling.getBoundingClientRect().right);
  assert.ok(dot <= (await trigger.boundingBox()).x + 1, "the dot is left of the trigger");

  await sidebar.getByRole("button", { name: textOf(texts, "sidebar.history"), exact: true }).click();
  const play = p.page.getByRole("button", { name: "Play" });
  await play.waitFor();
  const seek = await p.page.getByRole("slider", { name: "Seek" }).boundingBox();
  assert.ok((await play.boundingBox()).x < seek.x, "play comes first, on the left of the time line");
});

// Whether `text` under `root` is drawn left to right: each character right of the one before it,
// as an English sentence, a path or a size with its unit reads (null: the text is not there).
async function drawnLeftToRight(root, text) {
  const boxes = await charBoxes(root, text);
  if (!boxes || boxes.length < 2) return null;
  // Characters of one line, in their order; a wrapped text starts again on the next line.
  return boxes.every((b, i) => i === 0 || b.top !== boxes[i - 1].top || b.left >= boxes[i - 1].left - 0.5);
}

const assertLeftToRight = async (root, text, where) => assert.equal(await drawnLeftToRight(root, text), true, `${where}: "${text}" reads left to right`);

test("ar: what does not come from the translations takes its own direction: notes, licences, notices, paths and sizes", async (t) => {
  const p = await openMain(t, {
    language: "ar",
    over: {
      get_app_settings: { ...MAIN_SETTINGS, app_language: "ar", show_whats_new_on_update: true, whats_new_last_seen_version: "0.8.4", update_checks_enabled: true },
      "plugin:app|version": "0.9.3",
      change_whats_new_last_seen_version_setting: null,
      get_app_dir_path: "/tmp/vemtra-home/.local/share/com.vemtra.app/",
      get_log_dir_path: "/tmp/vemtra-home/.local/share/com.vemtra.app/logs/",
      "plugin:updater|check": { error: "The update server answered HTTP 503." },
      get_available_accelerators: { transcribe: ["auto"], ort: ["auto"], gpu_devices: [] },
    },
  });
  const { page } = p;
  await waitForLanguage(p, "ar");
  const texts = locale("ar");
  // The what's-new note, after the update.
  const note = page.getByRole("dialog");
  await note.getByText("your speech never leaves this computer.", { exact: false }).waitFor();
  await assertLeftToRight(note, "your speech never leaves this computer.", "what's new");
  await page.keyboard.press("Escape");
  await note.waitFor({ state: "detached" });

  // The About page: the folders' paths, the updater's answer, the open-source licences.
  await nav(p).getByRole("button", { name: textOf(texts, "sidebar.about"), exact: true }).click();
  const main = page.locator("main");
  await main.getByText("/tmp/vemtra-home/.local/share/com.vemtra.app/", { exact: true }).waitFor();
  await assertLeftToRight(main, "/tmp/vemtra-home/.local/share/com.vemtra.app/", "data folder");
  await assertLeftToRight(main, "/tmp/vemtra-home/.local/share/com.vemtra.app/logs/", "log folder");
  await main.locator("[data-update-notice] button").click();
  await main.getByText("The update server answered HTTP 503.", { exact: false }).waitFor();
  await assertLeftToRight(main, "The update server answered HTTP 503.", "update notice");
  await main.getByRole("button", { name: textOf(texts, "settings.about.openSourceLicenses.link") }).click();
  const licences = page.getByRole("dialog");
  await licences.getByText("Copyright © Microsoft Corporation.", { exact: false }).waitFor();
  await assertLeftToRight(licences, ": MIT. Copyright © Microsoft Corporation.", "licences");
  await page.keyboard.press("Escape");
  await licences.waitFor({ state: "detached" });

  // A model's size on Advanced.
  await nav(p).getByRole("button", { name: textOf(texts, "sidebar.advanced"), exact: true }).click();
  await main.locator("#speech-model").getByText("465 MB", { exact: true }).waitFor();
  await assertLeftToRight(main.locator("#speech-model"), "465 MB", "model size");
});

test("ar: the first-run download's sizes read left to right", async (t) => {
  const model = { ...MODEL, is_downloaded: false, size_mb: 640 };
  const p = await harness.open("/", {
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, app_language: "ar", onboarding_completed: false }, get_current_model: "", get_first_run_model: model, download_model: null }),
    held: ["download_model"],
    viewport: { width: 680, height: 570 },
  });
  t.after(() => p.close());
  await waitForLanguage(p, "ar");
  const setup = p.page.locator('[data-onboarding="setup"]');
  await setup.getByText("700 MB", { exact: false }).waitFor();
  await assertLeftToRight(setup.getByRole("heading", { level: 1 }), "700 MB", "the title's size");
  await p.waitListening("model-download-progress");
  await p.deliver("model-download-progress", { model_id: model.id, downloaded: 335544320, total: 671088640, percentage: 50 });
  await setup.getByText("336 MB", { exact: false }).waitFor();
  await assertLeftToRight(setup, "336 MB", "downloaded");
  await assertLeftToRight(setup, "671 MB", "total");
});

test("ar: the review card's messages from the checker keep their own direction", async (t) => {
  const answers = {
    ...REVIEW_ANSWERS,
    get_app_settings: { ...REVIEW_ANSWERS.get_app_settings, app_language: "ar" },
    analyze_text: [suggestion(0, 3, "Teh", ["The"], { reason: "Possible spelling mistake." })],
    add_custom_dictionary_word: { error: "The word list is read-only." },
  };
  const p = await openPage(harness, "/src/overlay/review/index.html", { viewport: { width: 420, height: 480 }, answers });
  t.after(() => p.close());
  await p.waitListening("review-text");
  await waitForLanguage(p, "ar");
  await p.deliver("review-text", { text: "Teh cat sat.", ai_available: false });
  const card = p.page.locator("body");
  await card.getByText("Possible spelling mistake.", { exact: true }).waitFor();
  await assertLeftToRight(card, "Possible spelling mistake.", "the checker's reason");
  // Never flag the word: the engine refuses, and the card says why.
  await p.page.getByRole("button", { name: "Stop showing this" }).click();
  await p.page.getByRole("menuitem", { name: /Never flag/ }).click();
  await card.getByText("The word list is read-only.", { exact: true }).waitFor();
  await assertLeftToRight(card, "The word list is read-only.", "the engine's answer");
});

test("ko: lines break between words, not inside one", async (t) => {
  const texts = locale("ko");
  const p = await openMain(t, { language: "ko", viewport: { width: 680, height: 570 } });
  await waitForLanguage(p, "ko");
  await nav(p).getByRole("button", { name: textOf(texts, "sidebar.dictation"), exact: true }).click();
  const hold = p.page.getByRole("radio", { name: textOf(texts, "settings.dictationPage.shortcut.mode.hold") });
  await hold.waitFor();
  const text = textOf(texts, "settings.dictationPage.shortcut.mode.hold");
  const boxes = await charBoxes(hold, text.replace(/\s/g, "").slice(0, 1));
  assert.ok(boxes, "the option is drawn");
  assert.ok((await lineTops(hold, text)).length > 1, "the option wraps");
  // Each line of the option ends where a word ends.
  const broken = await hold.evaluate((el) => {
    const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE) ?? el.firstChild.firstChild;
    const s = node.textContent;
    const top = (i) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return Math.round(r.getBoundingClientRect().top);
    };
    const out = [];
    for (let i = 1; i < s.length; i++) if (!/\s/.test(s[i]) && !/\s/.test(s[i - 1]) && top(i) > top(i - 1)) out.push(s.slice(0, i) + "|" + s.slice(i));
    return out;
  });
  assert.deepEqual(broken, []);
});

test("the language comes from the system when none is stored, and English when the system's has no translation", async (t) => {
  for (const [locale_, lang] of [
    ["fr-CA", "fr"],
    ["fy-NL", "en"],
  ]) {
    const p = await openMain(t, { language: "", os: { platform: "linux", type: "linux", locale: locale_ } });
    if (lang !== "en") await waitForLanguage(p, lang);
    await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "get_app_settings"));
    assert.deepEqual(await documentLanguage(p), [lang, "ltr"]);
    const labels = await nav(p).getByRole("button").allInnerTexts();
    assert.equal(labels[0], textOf(locale(lang), "sidebar.home"));
  }
});

test("the language selector offers the 21 languages by their own names, and a choice changes the page at once and is stored", async (t) => {
  const p = await openMain(t, { language: "en" });
  await nav(p).getByRole("button", { name: "About" }).click();
  await p.page.getByRole("button", { name: "App language" }).click();
  const options = (await p.page.getByRole("option").allInnerTexts()).map(plain);
  assert.equal(options.length, 21);
  assert.equal(options[0], "English (English)");
  for (const expected of ["简体中文 (Simplified Chinese)", "繁體中文 (Traditional Chinese)", "العربية (Arabic)", "עברית (Hebrew)", "Українська (Ukrainian)", "Български (Bulgarian)", "Nederlands (Dutch)"])
    assert.ok(options.includes(expected), expected);
  await p.page.getByRole("option", { name: "עברית (Hebrew)" }).click();
  await waitForLanguage(p, "he");
  assert.deepEqual(await documentLanguage(p), ["he", "rtl"]);
  await nav(p).getByRole("button", { name: textOf(locale("he"), "sidebar.home"), exact: true }).waitFor();
  const stored = (await p.calls()).filter((c) => c.command === "change_app_language_setting").map((c) => c.args);
  assert.deepEqual(stored, [{ language: "he" }]);
});

// The fonts Chromium drew a node's text with, by family name.
async function fontsOf(page, locator) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const handle = await locator.elementHandle();
  await handle.evaluate((el) => el.setAttribute("data-font-probe", ""));
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "[data-font-probe]" });
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  await handle.evaluate((el) => el.removeAttribute("data-font-probe"));
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

test("Turkish, Russian and Vietnamese letters are drawn with the bundled Geist, not a fallback font", async (t) => {
  for (const [code, keys] of [
    ["tr", ["phrases", "advanced", "history"]],
    ["ru", ["home", "advanced"]],
    ["vi", ["home", "history"]],
  ]) {
    const texts = locale(code);
    const p = await openMain(t, { language: code });
    await waitForLanguage(p, code);
    await p.page.evaluate(() => document.fonts.ready);
    for (const k of keys) {
      const label = nav(p).getByText(textOf(texts, `sidebar.${k}`), { exact: true });
      await label.waitFor();
      assert.deepEqual([...new Set(await fontsOf(p.page, label))], ["Geist"], `${code} ${textOf(texts, `sidebar.${k}`)}`);
    }
  }
});

test("the overlay in Arabic: right to left from its next show, its English status isolated, the mark on the right", async (t) => {
  const binding = { id: "transcribe", name: "", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" };
  const settings = { bindings: { transcribe: binding }, push_to_talk: false, audio_feedback: false, overlay_position: "bottom", app_language: "" };
  const p = await openPage(harness, "/src/overlay/index.html", { viewport: { width: 368, height: 160 }, answers: { get_app_settings: settings, cancel_operation: null } });
  t.after(() => p.close());
  await p.waitListening("show-overlay");
  await p.deliver("show-overlay", "recording");
  await p.page.locator(".ov-card").getByText("Listening").waitFor();
  assert.deepEqual(await documentLanguage(p), ["en", "ltr"]);

  // The language is chosen in the main window; the overlay takes it at its next show.
  await p.answer("get_app_settings", { ...settings, app_language: "ar" });
  await p.deliver("show-overlay", "recording");
  await waitForLanguage(p, "ar");
  assert.deepEqual(await documentLanguage(p), ["ar", "rtl"]);
  const card = p.page.locator(".ov-card");
  const status = card.locator(".ov-row-label");
  await p.page.waitForFunction(() => document.querySelector(".ov-row-label")?.textContent === "\u2068Listening\u2069");
  const mark = await card.locator(".ov-mark").boundingBox();
  const close = await card.getByRole("button").boundingBox();
  const box = await card.boundingBox();
  assert.ok(mark.x > box.x + box.width / 2 && close.x < box.x + box.width / 2, "the mark on the right, the cancel button on the left");
  const label = await extent(status, "Listening");
  assert.ok(label.right < mark.x, "the status stands left of the mark");

  // The live card's English hint reads as one English sentence: its keys first, then "to finish".
  await p.deliver("show-overlay", "streaming");
  const foot = p.page.locator(".ov-finish");
  await foot.getByText("Ctrl", { exact: true }).waitFor();
  const keys = await foot.locator("kbd").first().boundingBox();
  const words = await extent(foot, "to finish");
  assert.ok(keys.x < words.left, `the keys (${keys.x}) come before "to finish" (${words.left})`);
  assert.deepEqual(await p.problems(), []);
});

test("the review card in Arabic: right to left, the arrow from a word to its replacement points left", async (t) => {
  const answers = { ...REVIEW_ANSWERS, get_app_settings: { ...REVIEW_ANSWERS.get_app_settings, app_language: "ar" }, analyze_text: [suggestion(0, 3, "Teh", ["The"])] };
  const p = await openPage(harness, "/src/overlay/review/index.html", { viewport: { width: 420, height: 480 }, answers });
  t.after(() => p.close());
  await p.waitListening("review-text");
  await waitForLanguage(p, "ar");
  assert.deepEqual(await documentLanguage(p), ["ar", "rtl"]);
  await p.deliver("review-text", { text: "Teh cat sat.", ai_available: false });
  const original = p.page.getByText("Teh", { exact: true }).last();
  await original.waitFor();
  const replacement = await p.page.getByText("The", { exact: true }).last().boundingBox();
  const from = await original.boundingBox();
  assert.ok(replacement.x < from.x, "the replacement stands left of the word it replaces");
  // The arrow between them points at the replacement: its head is drawn at its left end.
  const arrow = await p.page.evaluate(() => {
    const svg = document.querySelector("svg.rtl\\:-scale-x-100");
    const head = svg.querySelectorAll("path")[1].getBoundingClientRect();
    const box = svg.getBoundingClientRect();
    return { headCentre: head.left + head.width / 2, centre: box.left + box.width / 2 };
  });
  assert.ok(arrow.headCentre < arrow.centre, JSON.stringify(arrow));
});
