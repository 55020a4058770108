// The main window's shell: its layouts and window calls, the sections, the notices of back-end
// events, and settings that roll back when the native side refuses them.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { LAYOUT_CALLS, MAIN_SETTINGS, mainAnswers, openHome, windowCallsOfClick } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

test("the bar and back: the window calls of each layout", async () => {
  const p = await openHome(harness);
  const bar = p.page.getByRole("button", { name: "Open Vemtra" });
  assert.deepEqual(await windowCallsOfClick(p, "Keep on screen (shrink to the compact bar)", bar), LAYOUT_CALLS.bar);
  assert.deepEqual(await windowCallsOfClick(p, "Open Vemtra", p.page.locator('[data-section="home"]')), LAYOUT_CALLS.full);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("open-section brings the bar back to full and opens the section; unknown ids are ignored", async () => {
  const p = await openHome(harness);
  await p.page.getByRole("button", { name: "Keep on screen" }).first().click();
  await p.page.getByRole("button", { name: "Open Vemtra" }).waitFor();
  await p.deliver("open-section", "not-a-section");
  await p.deliver("open-section", "history");
  await p.page.locator('[data-section="history"]').waitFor();
  await p.page.getByRole("heading", { level: 1, name: "Your recent dictations." }).waitFor();
  await p.deliver("open-section", "chat");
  await p.page.locator('[data-section="home"]').waitFor();
  await p.close();
});

test("every listed section opens from the sidebar with its title; Debug comes and goes with Ctrl+Shift+D", async () => {
  const p = await openHome(harness, { change_debug_mode_setting: null });
  const nav = p.page.getByRole("navigation", { name: "Main navigation" });
  const labels = await nav.getByRole("button").allInnerTexts();
  assert.deepEqual(labels, ["Home", "Phrases", "Dictation", "Cleanup", "Dictionaries", "History", "Advanced", "About"]);
  for (const [label, id] of [["Phrases", "phrases"], ["Dictation", "general"], ["Cleanup", "cleanup"], ["Dictionaries", "dictionaries"], ["History", "history"], ["Advanced", "advanced"], ["About", "about"]]) {
    await nav.getByRole("button", { name: label }).click();
    await p.page.locator(`[data-section="${id}"]`).waitFor();
    await p.page.getByRole("navigation", { name: "You are here" }).getByText(label).waitFor();
  }
  await p.page.keyboard.press("Control+Shift+D");
  await nav.getByRole("button", { name: "Debug" }).click();
  await p.page.locator('[data-section="debug"]').waitFor();
  await p.page.keyboard.press("Control+Shift+D");
  await nav.getByRole("button", { name: "Debug" }).waitFor({ state: "detached" });
  const writes = (await p.calls()).filter((c) => c.command === "change_debug_mode_setting").map((c) => c.args);
  assert.deepEqual(writes, [{ enabled: true }, { enabled: false }]);
  await p.close();
});

// The Advanced page's code comes when it is first opened; on a slow load the speech model
// settings are still where the sidebar's status takes the user once the page is there.
test("the sidebar's status opens Advanced at the speech model, however long the page takes to arrive", async () => {
  const p = await openHome(harness, { get_available_accelerators: { transcribe: ["auto"], ort: ["auto"], gpu_devices: [] } });
  const { page } = p;
  let arrived;
  const requested = new Promise((resolve) => (arrived = resolve));
  await page.route("**/assets/AdvancedPage-*.js", async (route) => {
    arrived();
    // Half a second on the way, as on a busy machine.
    await new Promise((r) => setTimeout(r, 500));
    await route.continue();
  });
  await page.getByRole("button", { name: /Open speech model settings/ }).first().click();
  await requested;
  await page.locator('[data-section="advanced"] #speech-model').waitFor();
  // At the section's start, or as far down as the page goes.
  await page.waitForFunction(() => {
    const main = document.querySelector("main");
    const top = document.getElementById("speech-model").getBoundingClientRect().top - main.getBoundingClientRect().top;
    const end = main.scrollTop >= main.scrollHeight - main.clientHeight - 1;
    return main.scrollTop > 0 && (Math.abs(top) <= 2 || end);
  }, null, { timeout: 10000 });
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a model that fails to load shows a notice with its name and the error", async () => {
  const p = await openHome(harness);
  await p.waitListening("model-state-changed");
  await p.deliver("model-state-changed", { event_type: "loading_failed", model_name: "Whisper Small", error: "unsupported model architecture" });
  await p.page.getByText("Failed to load model: Whisper Small").waitFor();
  await p.page.getByText("unsupported model architecture").first().waitFor();
  await p.deliver("model-state-changed", { event_type: "loading_failed", model_name: "", error: "x" });
  await p.page.getByText("Failed to load model: unknown model").waitFor();
  await p.page.locator('[data-speech-status="error"]').waitFor();
  await p.close();
});

test("in the narrowest window the speech status shows its whole error, and no tooltip shows isolate marks", async () => {
  for (const language of ["en", "de"]) {
    const p = await harness.open("/", { answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, app_language: language } }), viewport: { width: 680, height: 570 } });
    await p.page.locator('[data-section="home"]').waitFor();
    await p.waitListening("model-state-changed");
    await p.deliver("model-state-changed", { event_type: "loading_failed", model_name: "Whisper Small", error: "unsupported model architecture" });
    const status = p.page.locator('[data-speech-status="error"]');
    await status.waitFor();
    await p.page.locator('[data-hero-tone="error"]').waitFor();
    // Every text of the status line, and the line itself, within the sidebar and not cut.
    const cut = await status.evaluate((line) => {
      const side = line.closest("aside").getBoundingClientRect();
      return [line, ...line.querySelectorAll("span, button")]
        .filter((e) => e.getClientRects().length > 0 && !e.classList.contains("sr-only"))
        .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > side.right + 0.5 || e.getBoundingClientRect().left < side.left - 0.5)
        .map((e) => e.textContent);
    });
    assert.deepEqual(cut, [], `${language}: the status line is cut`);
    const marked = await p.page.evaluate(() => [...document.querySelectorAll("[title]")].map((el) => el.getAttribute("title")).filter((s) => /[\u2066-\u2069]/.test(s)));
    assert.deepEqual(marked, [], `${language}: tooltips with isolate marks`);
    await p.close();
  }
});

test("a refused microphone choice puts the previous one back", async () => {
  const p = await openHome(harness, { set_selected_microphone: { error: "device vanished" } });
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Dictation" }).click();
  const dropdown = p.page.getByRole("button", { name: "Input device" });
  await dropdown.waitFor();
  assert.equal(await dropdown.innerText(), "USB Mic");
  await dropdown.click();
  await p.page.getByRole("option", { name: "Headset" }).click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_selected_microphone"));
  await p.page.waitForFunction(() => document.querySelector('button[aria-label="Input device"]')?.textContent === "USB Mic" && !document.querySelector('button[aria-label="Input device"]').disabled);
  const sent = (await p.calls()).filter((c) => c.command === "set_selected_microphone").map((c) => c.args);
  assert.deepEqual(sent, [{ deviceName: "Headset (headset)" }]);
  await p.close();
});

test("Home shows readiness, the shortcut and the microphone; a missing model offers the speech settings", async () => {
  const p = await openHome(harness);
  await p.page.getByRole("heading", { level: 1, name: "Ready for your next draft." }).waitFor();
  await p.page.getByText("Microphone: USB Mic").waitFor();
  await p.page.getByText("No phrases yet.", { exact: false }).waitFor();
  await p.page.getByText("No dictations yet.", { exact: false }).waitFor();
  await p.close();

  const missing = await openHome(harness, { get_available_models: [], get_current_model: "", get_app_settings: { ...MAIN_SETTINGS, selected_microphone: "default" } });
  await missing.page.getByRole("heading", { name: "Speech isn't set up." }).waitFor();
  await missing.page.getByText("Microphone: default input").waitFor();
  await missing.page.getByRole("button", { name: "Open speech settings" }).click();
  await missing.page.locator('[data-section="advanced"] #speech-model').waitFor();
  await missing.close();
});
