// The recording overlay page in Chromium, driven by the events the native side sends.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const binding = (current) => ({ id: "", name: "", description: "", default_binding: current, current_binding: current });
const settings = (over = {}) => ({
  bindings: { transcribe: binding("ctrl+space"), next_field: binding("alt+n") },
  push_to_talk: false,
  audio_feedback: false,
  overlay_position: "bottom",
  app_language: "",
  ...over,
});

async function overlay(t, options = {}) {
  const p = await openPage(harness, "/src/overlay/index.html", {
    viewport: { width: 368, height: 160 },
    answers: { get_app_settings: settings(options.settings), cancel_operation: null, show_main_window_command: null },
    ...options,
  });
  t.after(() => p.close());
  await p.waitListening("overlay-error");
  return p;
}

const card = (p) => p.page.locator(".ov-card");

async function noProblems(p) {
  assert.deepEqual(await p.problems(), []);
}

test("recording then transcribing keeps the card and turns it into Finishing", async (t) => {
  const p = await overlay(t);
  await p.deliver("show-overlay", "recording");
  await card(p).getByText("Listening").waitFor();
  await p.page.evaluate(() => (document.querySelector(".ov-card").dataset.mark = "first"));
  await p.deliver("mic-level", [0.9, 0.5, 0.2]);
  await p.deliver("show-overlay", "transcribing");
  await card(p).getByText("Finishing").waitFor();
  assert.equal(await card(p).getAttribute("data-mark"), "first", "the same card, no new entry");
  assert.equal(await p.page.locator(".ov-spinner").count(), 1);
  await p.deliver("show-overlay", "recording");
  await card(p).getByText("Listening").waitFor();
  assert.equal(await card(p).getAttribute("data-mark"), null, "a new dictation builds a new card");
  await p.deliver("hide-overlay", null);
  await p.page.locator(".ov-card.leaving").waitFor();
  await noProblems(p);
});

test("a dictation's card opens while the microphone opens, and goes on as its recording or its error card", async (t) => {
  const p = await overlay(t);
  await p.deliver("show-overlay", "starting");
  await card(p).getByText("Opening the microphone").waitFor();
  assert.equal(await p.page.locator(".ov-spinner").count(), 1);
  await card(p).getByTitle("Cancel dictation").waitFor();
  await p.page.evaluate(() => (document.querySelector(".ov-card").dataset.mark = "first"));
  await p.deliver("show-overlay", "recording");
  await card(p).getByText("Listening").waitFor();
  assert.equal(await card(p).getAttribute("data-mark"), "first", "the same card, no new entry");
  // What the recording is made with, with the names filled in.
  await p.deliver("overlay-hint", { key: "microphoneMissing", ms: 2500, values: { chosen: "USB-Mic (usbmic2)", used: "Built-in" } });
  await card(p).getByText("Using Built-in · USB-Mic (usbmic2) not found").waitFor();

  await p.deliver("show-overlay", "starting");
  await card(p).getByText("Opening the microphone").waitFor();
  await p.deliver("show-overlay", "error");
  await p.deliver("overlay-error", { kind: "sound_server_unavailable" });
  await card(p).getByText("Sound system not responding").waitFor();
  await noProblems(p);
});

test("live card: words, a hint in the foot without hiding, the phrase notice and the finish keys", async (t) => {
  const p = await overlay(t);
  await p.deliver("show-overlay", "streaming");
  await card(p).getByText("Speak now. Your words go into the field you clicked.").waitFor();
  assert.match(await p.page.locator(".ov-foot").innerText(), /Ctrl\s*\+?\s*Space\s*to finish/);
  await p.deliver("stream-text-event", { committed: "hello there ", tentative: "general" });
  await p.page.locator(".ov-solid", { hasText: "hello there" }).waitFor();
  assert.equal(await p.page.locator(".ov-pending").innerText(), "general");
  await p.deliver("overlay-hint", { key: "noField", ms: 1600 });
  await p.page.locator(".ov-foot", { hasText: "No field found" }).waitFor();
  assert.equal(await card(p).getAttribute("class").then((c) => c.includes("leaving")), false);
  // The window only hears where the card is (for a screen without a compositor).
  const windowCalls = (await p.calls()).filter((c) => c.command.startsWith("plugin:window|") && c.command !== "plugin:window|set_drawn_area");
  assert.deepEqual(windowCalls, []);
  await p.deliver("phrase-inserted", { label: "Signature", fields: 2 });
  await card(p).getByText("Signature inserted").waitFor();
  await card(p).getByText("2 editable fields").waitFor();
  await p.page.locator(".ov-foot", { hasText: "Next field" }).waitFor();
  await card(p).getByText("Phrase inserted").waitFor();
  await card(p).getByTitle("Cancel dictation").click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "cancel_operation"));
  await noProblems(p);
});

test("a hint card shows its own text until the window is gone, and the next card starts without it", async (t) => {
  const p = await overlay(t);
  await p.page.clock.install();
  await p.deliver("show-overlay", "hint");
  await p.deliver("overlay-hint", { key: "reviewApplied", count: 3, ms: 2600 });
  const row = p.page.locator(".ov-row");
  await row.getByText("3 fixes applied · Ctrl+Z to undo").waitFor();
  // The native side hides the window after the hint's time, with the 300 ms fade.
  await p.page.clock.runFor(2700);
  await p.deliver("hide-overlay", null);
  await p.page.locator(".ov-card.leaving").waitFor();
  await p.page.clock.runFor(300);
  assert.equal(await row.innerText(), "3 fixes applied · Ctrl+Z to undo");
  await p.deliver("show-overlay", "recording");
  await card(p).getByText("Listening").waitFor();
  assert.equal(await p.page.getByText("fixes applied", { exact: false }).count(), 0);
  await noProblems(p);
});

// Text that could not go to its window: the whole of it, or the rest after a part that arrived.
for (const [key, text] of [
  ["textOnClipboard", "The window changed · text is on the clipboard"],
  ["restOnClipboard", "The window changed · the rest is on the clipboard"],
]) {
  test(`the ${key} hint card says what is on the clipboard`, async (t) => {
    const p = await overlay(t);
    await p.deliver("show-overlay", "hint");
    await p.deliver("overlay-hint", { key, ms: 4000 });
    await p.page.locator(".ov-row").getByText(text, { exact: true }).waitFor();
    await noProblems(p);
  });
}

// What was kept of a dictation, and how, at its end: said whole, none of it cut off by the card's width.
for (const [key, text] of [
  ["recordingNotSaved", "Text kept · recording not saved"],
  ["recordingNotSavedTextOnClipboard", "Recording not saved · text is on the clipboard"],
  ["diskFullTextInWindow", "Disk full · text only in the window"],
  ["diskFullTextOnClipboard", "Disk full · text only on clipboard"],
  ["notKeptTextInWindow", "Not kept · text only in the window"],
  ["notKeptTextOnClipboard", "Not kept · text only on clipboard"],
  ["diskFull", "Disk full · nothing kept"],
  ["notKept", "Not kept in History"],
  ["silenceNotTrimmed", "Silence not trimmed this time"],
]) {
  test(`the ${key} hint card says what was kept`, async (t) => {
    const p = await overlay(t);
    await p.deliver("show-overlay", "hint");
    await p.deliver("overlay-hint", { key, ms: 2500 });
    const label = p.page.locator(".ov-row").getByText(text, { exact: true });
    await label.waitFor();
    assert.ok(await label.evaluate((e) => e.scrollWidth <= e.clientWidth), "the whole text shows");
    await noProblems(p);
  });
}

test("error card: Choose microphone opens the main window's section and hides the overlay", async (t) => {
  const p = await overlay(t, { viewport: { width: 368, height: 196 } });
  await p.deliver("show-overlay", "error");
  await p.deliver("overlay-error", { kind: "microphone_permission_denied" });
  await card(p).getByText("Microphone blocked").waitFor();
  await card(p).getByText("Allow microphone access for Vemtra, or choose another input.").waitFor();
  await card(p).getByText("Your existing text is unchanged.").waitFor();
  await card(p).getByRole("button", { name: "Choose microphone" }).click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "plugin:window|hide"));
  const calls = (await p.calls()).map((c) => [c.command, c.args]);
  const from = calls.findIndex(([c]) => c === "show_main_window_command");
  assert.deepEqual(calls.slice(from).filter(([c]) => c !== "get_app_settings"), [
    ["show_main_window_command", {}],
    ["plugin:event|emit", { event: "open-section", payload: "general" }],
    ["plugin:window|hide", {}],
  ]);
  await p.page.locator(".ov-card.leaving").waitFor();
  await noProblems(p);
});

test("top position puts the card at the top edge", async (t) => {
  const p = await overlay(t, { settings: { overlay_position: "top" } });
  await p.deliver("show-overlay", "recording");
  await card(p).getByText("Listening").waitFor();
  await p.page.waitForFunction(() => !document.querySelector(".ov-card").getAnimations().some((a) => a.playState === "running"));
  const box = await card(p).boundingBox();
  assert.equal(Math.round(box.y), 12);
  await noProblems(p);
});

test("dark mode draws the dark palette; reduced motion stops the animations", async (t) => {
  const p = await overlay(t, { colorScheme: "dark", reducedMotion: "reduce" });
  await p.deliver("show-overlay", "transcribing");
  await card(p).getByText("Finishing").waitFor();
  const looks = await p.page.evaluate(() => {
    const c = getComputedStyle(document.querySelector(".ov-card"));
    const s = getComputedStyle(document.querySelector(".ov-spinner"));
    return { panel: c.backgroundColor, cardAnimation: c.animationName, spinner: s.animationName, spinnerOpacity: s.opacity };
  });
  assert.deepEqual(looks, { panel: "rgb(24, 25, 28)", cardAnimation: "none", spinner: "none", spinnerOpacity: "0.6" });
  await noProblems(p);
});

test("outside text is shown as text, never as markup", async (t) => {
  const p = await overlay(t);
  const evil = '<img src=x onerror="window.__pwned=1">';
  await p.deliver("show-overlay", "streaming");
  await p.deliver("stream-text-event", { committed: evil, tentative: "" });
  await p.page.locator(".ov-solid", { hasText: evil }).waitFor();
  await p.deliver("phrase-inserted", { label: evil, fields: 0 });
  await card(p).getByText(`${evil} inserted`).waitFor();
  assert.equal(await p.page.locator(".ov-card img").count(), 0);
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  await noProblems(p);
});

// A screen without a compositor shows the window's transparent margin black: the window is told
// where the card is, each time its box changes, and once it answers that it is cut to the card the
// card neither fades nor moves (over black, a fading card darkens).
for (const cut of [false, true]) {
  test(`the card tells its window where it is${cut ? "; cut to it, the card does not fade" : ""}`, async (t) => {
    const p = await overlay(t, { viewport: { width: 272, height: 68 }, answers: { get_app_settings: settings(), cancel_operation: null, "plugin:window|set_drawn_area": cut } });
    await p.deliver("show-overlay", "recording");
    await card(p).getByText("Listening").waitFor();
    await p.page.waitForFunction(() => !document.querySelector(".ov-card").getAnimations().some((a) => a.playState === "running"));
    const areas = async () => (await p.calls()).filter((c) => c.command === "plugin:window|set_drawn_area").map((c) => c.args);
    const box = await card(p).boundingBox();
    await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "plugin:window|set_drawn_area"));
    assert.deepEqual((await areas()).at(-1), { x: box.x, y: box.y, width: box.width, height: box.height, radius: 12 });
    // A hint makes the card wider: the window hears of the new box.
    await p.deliver("overlay-hint", { key: "noField", ms: 1600 });
    await p.page.waitForFunction((w) => document.querySelector(".ov-card").offsetWidth !== w, box.width);
    await p.page.waitForFunction(() => !document.querySelector(".ov-card").getAnimations().some((a) => a.playState === "running"));
    const wide = await card(p).boundingBox();
    await p.page.waitForFunction((w) => window.__bridge.calls.filter((c) => c.command === "plugin:window|set_drawn_area").at(-1).args.width === w, wide.width);
    assert.deepEqual((await areas()).at(-1), { x: wide.x, y: wide.y, width: wide.width, height: wide.height, radius: 12 });
    assert.equal(await p.page.locator(".ov-stage.ov-cut").count(), cut ? 1 : 0);
    await p.deliver("hide-overlay", null);
    await p.page.locator(".ov-card.leaving").waitFor();
    const opacity = await card(p).evaluate((el) => getComputedStyle(el).opacity);
    if (cut) assert.equal(opacity, "1", "a cut window's card stays whole until the window goes");
    await noProblems(p);
  });
}
