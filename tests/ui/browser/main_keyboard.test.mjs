// The main window's lists by keyboard only: the dropdown every page uses and the speech-language
// search are reached with Tab and driven with the arrow keys, Home, End, letters, Enter, Space and
// Escape, and say which option is active through aria-activedescendant.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { MODEL } from "./mainAnswers.mjs";
import { baseAnswers, startPreview } from "./mainPages.mjs";

let preview;
before(async () => (preview = await startPreview()));
after(() => preview?.close());

// The devices as the native side lists them: each entry's choice names its device by the server's
// name of it; the stored "USB Mic" (a choice stored by its name) stands for the USB Mic entry.
const MICS = ["Default", "USB Mic", "Headset", "Hydra Array", "Laptop"].map((name, i) => ({
  index: String(i),
  choice: i === 0 ? "default" : `${name} (mic${i})`,
  name,
  is_default: i === 0,
  selected: name === "USB Mic",
}));

// Presses Tab until the element named `name` with `role` has the focus.
async function tabTo(page, role, name) {
  const target = page.getByRole(role, { name, exact: true });
  await target.waitFor();
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    if (await target.evaluate((el) => el === document.activeElement)) return target;
  }
  throw new Error(`Tab never reached ${role} "${name}"`);
}

// The label of the option the list (or its search field) names as active.
async function activeOption(page, owner) {
  const id = await owner.getAttribute("aria-activedescendant");
  return id === null ? null : page.locator(`[id="${id}"]`).textContent();
}

const focusedIs = (locator) => locator.evaluate((el) => el === document.activeElement);
const callsOf = async (p, command) => (await p.calls()).filter((c) => c.command === command).map((c) => c.args);

// The Dictation page with five microphones ("USB Mic" stored), its Input device dropdown reached
// with Tab and opened with Down until the devices are read; `held`: commands left unanswered.
async function openMicrophoneList(t, held = []) {
  const p = await preview.open("dictation", {
    answers: { ...baseAnswers({ selected_microphone: "USB Mic" }), get_available_microphones: MICS, set_selected_microphone: null },
    held,
  });
  t.after(() => p.close());
  const { page } = p;
  const button = await tabTo(page, "button", "Input device");
  await page.keyboard.press("ArrowDown");
  const list = page.getByRole("listbox", { name: "Input device" });
  await list.waitFor();
  await page.waitForFunction(() => document.querySelectorAll("[role=option]").length === 5);
  return { p, page, button, list };
}

test("the microphone dropdown: open, move, type-ahead, choose and cancel without a mouse", async (t) => {
  // The first opening reads the devices.
  const { p, page, button, list } = await openMicrophoneList(t);
  assert.ok(await focusedIs(list), "the open list has the focus");
  await page.keyboard.press("Escape");
  await list.waitFor({ state: "detached" });
  assert.ok(await focusedIs(button), "Escape gives the focus back");

  await page.keyboard.press("ArrowDown");
  await list.waitFor();
  assert.equal(await activeOption(page, list), "USB Mic", "the stored choice is active first");
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeOption(page, list), "Headset");
  await page.keyboard.press("End");
  assert.equal(await activeOption(page, list), "Laptop");
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeOption(page, list), "Laptop", "Down stops at the last option");
  await page.keyboard.press("Home");
  assert.equal(await activeOption(page, list), "System default microphone");
  await page.keyboard.press("h");
  assert.equal(await activeOption(page, list), "Headset");
  await page.keyboard.press("h");
  assert.equal(await activeOption(page, list), "Hydra Array", "the same letter again goes to the next match");
  await page.keyboard.press("Escape");
  await list.waitFor({ state: "detached" });
  assert.ok(await focusedIs(button));
  assert.deepEqual(await callsOf(p, "set_selected_microphone"), [], "Escape chooses nothing");

  await page.keyboard.press("Enter");
  await list.waitFor();
  await page.keyboard.type("hea");
  assert.equal(await activeOption(page, list), "Headset");
  await page.keyboard.press("Enter");
  await list.waitFor({ state: "detached" });
  assert.ok(await focusedIs(button), "choosing gives the focus back");
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_selected_microphone"));
  assert.deepEqual(await callsOf(p, "set_selected_microphone"), [{ deviceName: "Headset (mic2)" }]);
  assert.equal(await button.getAttribute("aria-expanded"), "false");
  assert.deepEqual(await p.problems(), []);
});

test("a microphone chosen by keyboard leaves the focus on the dropdown while the choice is stored and after", async (t) => {
  const { p, page, button, list } = await openMicrophoneList(t, ["set_selected_microphone"]);
  await page.keyboard.type("hea");
  assert.equal(await activeOption(page, list), "Headset");
  await page.keyboard.press("Enter");
  await list.waitFor({ state: "detached" });
  // The native side has not answered yet: the choice is being stored.
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_selected_microphone"));
  await page.waitForFunction(() => {
    const b = document.querySelector('button[aria-label="Input device"]');
    return b.disabled || b.getAttribute("aria-busy") === "true";
  });
  assert.ok(await focusedIs(button), "the focus stays on the dropdown while the choice is stored");
  await p.answer("get_app_settings", { ...baseAnswers().get_app_settings, selected_microphone: "Headset (mic2)" });
  await p.release("set_selected_microphone");
  await page.waitForFunction(() => {
    const b = document.querySelector('button[aria-label="Input device"]');
    return !b.disabled && b.getAttribute("aria-busy") === null && b.textContent === "Headset";
  });
  assert.ok(await focusedIs(button), "and once it is stored");
  // The keyboard goes on from there.
  await page.keyboard.press("ArrowDown");
  await list.waitFor();
  assert.equal(await activeOption(page, list), "Headset");
  assert.deepEqual(await callsOf(p, "set_selected_microphone"), [{ deviceName: "Headset (mic2)" }]);
  assert.deepEqual(await p.problems(), []);
});

test("a recording mode chosen with the arrow keys keeps the focus while it is stored", async (t) => {
  const p = await preview.open("dictation", { answers: { ...baseAnswers(), change_ptt_setting: null }, held: ["change_ptt_setting"] });
  t.after(() => p.close());
  const { page } = p;
  await tabTo(page, "radio", "Toggle recording");
  await page.keyboard.press("ArrowRight");
  const hold = page.getByRole("radio", { name: "Hold to talk" });
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_ptt_setting"));
  await page.waitForFunction(() => {
    const group = document.querySelector('[role=radio][aria-checked="true"]').closest("[role=radiogroup]");
    return group.getAttribute("aria-busy") === "true" || group.querySelector("[role=radio]:disabled") !== null;
  });
  assert.ok(await focusedIs(hold), "the chosen mode keeps the focus while it is stored");
  await p.answer("get_app_settings", { ...baseAnswers().get_app_settings, push_to_talk: true });
  await p.release("change_ptt_setting");
  await page.waitForFunction(() => document.querySelector('[role=radio][aria-checked="true"]').closest("[role=radiogroup]").getAttribute("aria-busy") === null);
  assert.ok(await focusedIs(hold), "and once it is stored");
  assert.deepEqual(await callsOf(p, "change_ptt_setting"), [{ enabled: true }]);
});

test("the paste method on the Advanced page is the same list: Space chooses", async (t) => {
  const p = await preview.open("advanced", {
    answers: { ...baseAnswers({ paste_method: "ctrl_v" }), change_paste_method_setting: null, get_available_accelerators: { transcribe: [], ort: [] } },
  });
  t.after(() => p.close());
  const { page } = p;
  const button = await tabTo(page, "button", "Paste method");
  await page.keyboard.press(" ");
  const list = page.getByRole("listbox", { name: "Paste method" });
  await list.waitFor();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeOption(page, list), "None");
  await page.keyboard.press(" ");
  await list.waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_paste_method_setting"));
  assert.deepEqual(await callsOf(p, "change_paste_method_setting"), [{ method: "none" }]);
  assert.ok(await focusedIs(button));
});

test("the speech-language search: arrows pick an entry, Enter chooses it, Escape closes", async (t) => {
  const model = { ...MODEL, supported_languages: ["en", "de", "fr"] };
  const p = await preview.open(
    "dictation",
    { answers: { ...baseAnswers({ selected_language: "auto" }), change_selected_language_setting: null } },
    `&model=${encodeURIComponent(JSON.stringify(model))}`,
  );
  t.after(() => p.close());
  const { page } = p;
  // The button shows the chosen language afterwards: kept by element, not by name.
  const button = await (await tabTo(page, "button", "Auto Detect")).elementHandle();
  await page.keyboard.press("ArrowDown");
  const field = page.getByRole("combobox", { name: "Language" });
  await field.waitFor();
  assert.ok(await focusedIs(field), "the search field has the focus");
  assert.equal(await activeOption(page, field), "Auto Detect", "the first entry is active");
  await page.keyboard.type("r");
  assert.equal(await activeOption(page, field), "German");
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeOption(page, field), "French");
  await page.keyboard.press("Enter");
  await field.waitFor({ state: "detached" });
  assert.ok(await focusedIs(button), "choosing gives the focus back");
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_selected_language_setting"));
  assert.deepEqual(await callsOf(p, "change_selected_language_setting"), [{ language: "fr" }]);

  await page.keyboard.press("ArrowDown");
  await field.waitFor();
  await page.keyboard.press("Escape");
  await field.waitFor({ state: "detached" });
  assert.ok(await focusedIs(button), "Escape gives the focus back");
  assert.deepEqual(await p.problems(), []);
});
