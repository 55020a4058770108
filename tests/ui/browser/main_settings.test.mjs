// The Dictation and Advanced pages: their controls reach their commands and show what is stored.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { baseAnswers, startPreview } from "./mainPages.mjs";

let preview;
before(async () => (preview = await startPreview()));
after(() => preview?.close());

const callsOf = async (p, command) => (await p.calls()).filter((c) => c.command === command).map((c) => c.args);
const waitCall = (p, command) => p.page.waitForFunction((c) => window.__bridge.calls.some((x) => x.command === c), command);

const OK = { success: true, binding: null, error: null };

test("dictation: recording mode, shortcut capture and its cancel, microphone test", async () => {
  const p = await preview.open("dictation", {
    answers: { ...baseAnswers(), change_ptt_setting: null, suspend_binding: null, resume_binding: null, change_binding: OK, start_microphone_test: null, stop_microphone_test: null, change_overlay_style_setting: null },
  });
  const { page } = p;
  await page.getByText("Dictation, your way.").waitFor();
  await page.getByText("Press once to start.").waitFor();
  await page.getByText("Cancel shortcut").waitFor();

  await page.getByRole("radio", { name: "Hold to talk" }).click();
  await page.getByText("Hold the keys while you speak.").waitFor();
  assert.equal(await page.getByText("Cancel shortcut").count(), 0);
  assert.deepEqual(await callsOf(p, "change_ptt_setting"), [{ enabled: true }]);

  await page.getByRole("button", { name: "Change shortcut" }).click();
  await page.getByText("Press your new shortcut…").waitFor();
  await waitCall(p, "suspend_binding");
  await page.keyboard.down("Shift");
  await page.keyboard.down("Space");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Space");
  await waitCall(p, "change_binding");
  assert.deepEqual(await callsOf(p, "change_binding"), [{ id: "transcribe", binding: "shift+space" }]);
  await page.getByRole("button", { name: "Change shortcut" }).waitFor();

  await page.getByRole("button", { name: "Change shortcut" }).click();
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.waitForFunction(() => window.__bridge.calls.filter((x) => x.command === "change_binding").length === 2);
  assert.deepEqual((await callsOf(p, "change_binding"))[1], { id: "transcribe", binding: "shift+space" });

  await p.waitListening("mic-test-level");
  await page.getByRole("button", { name: "Test microphone" }).click();
  await page.getByText("Speak for a few seconds.", { exact: false }).waitFor();
  await p.deliver("mic-test-level", 0.5);
  await page.getByText("Input detected").waitFor();
  assert.equal(await page.getByRole("meter", { name: "Input level" }).getAttribute("aria-valuenow"), "50");
  assert.equal(await page.locator("[data-lit=true]").count(), 10);
  await p.deliver("mic-test-ended", null);
  await page.getByRole("button", { name: "Test microphone" }).waitFor();
  await page.getByText("Input detected").waitFor();

  await page.getByRole("button", { name: "Recording overlay" }).click();
  await page.getByRole("option", { name: "None" }).click();
  await page.getByText("Overlay position").waitFor({ state: "detached" });
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("dictation: a busy microphone and a refused shortcut", async () => {
  const p = await preview.open("dictation", {
    answers: { ...baseAnswers(), start_microphone_test: { error: "recording" }, suspend_binding: null, change_binding: { error: "Shortcut is already in use" } },
  });
  const { page } = p;
  await page.getByRole("button", { name: "Test microphone" }).click();
  await page.getByText("Finish your dictation first").waitFor();
  await page.getByRole("button", { name: "Change shortcut" }).click();
  await page.keyboard.press("Control+K");
  await page.getByText("Failed to set shortcut: Shortcut is already in use").waitFor();
  assert.deepEqual(await callsOf(p, "change_binding"), [
    { id: "transcribe", binding: "ctrl+k" },
    { id: "transcribe", binding: "ctrl+space" },
  ]);
  await p.close();
});

test("dictation: a chosen microphone that is not there is named with the one used instead", async () => {
  // The native list marks the system default as what the choice stands for: its twin has gone.
  const devices = [
    { index: "default", choice: "default", name: "Default", is_default: true, selected: true },
    { index: "0", choice: "USB-Mic (usbmic1)", name: "USB-Mic", is_default: false, selected: false },
    { index: "1", choice: "USB Mic (usbmic)", name: "USB Mic", is_default: false, selected: false },
  ];
  const p = await preview.open("dictation", {
    answers: {
      ...baseAnswers({ selected_microphone: "USB-Mic (usbmic2)" }),
      get_available_microphones: devices,
      get_microphone_substitute: { chosen: "USB-Mic (usbmic2)", used: "Built-in Audio" },
    },
  });
  const { page } = p;
  await page.getByTestId("mic-substitute").getByText("“USB-Mic (usbmic2)” is not connected. Dictation uses “Built-in Audio” instead.").waitFor();
  const dropdown = page.getByRole("button", { name: "Input device" });
  await dropdown.click(); // reads the devices
  await page.getByRole("option", { name: "USB Mic", exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelector('button[aria-label="Input device"]')?.textContent === "System default microphone");
  assert.equal(await dropdown.innerText(), "System default microphone", "the dropdown shows the microphone used in its place");
  // Chosen again (the system default), the page asks again.
  const asked = (await callsOf(p, "get_microphone_substitute")).length;
  await p.answer("get_microphone_substitute", null);
  await p.answer("set_selected_microphone", null);
  await dropdown.click();
  await page.getByRole("option", { name: "USB Mic", exact: true }).click();
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.command === "get_microphone_substitute").length > n, asked);
  await page.getByTestId("mic-substitute").waitFor({ state: "detached" });
  assert.deepEqual(await callsOf(p, "set_selected_microphone"), [{ deviceName: "USB Mic (usbmic)" }], "stored by the server's name of it");
  await page.waitForFunction(() => document.querySelector('button[aria-label="Input device"]')?.textContent === "USB Mic");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("advanced: unload read back, history limit on leaving the field, custom words, auto submit", async () => {
  const p = await preview.open("advanced", {
    answers: { ...baseAnswers({ custom_words: ["Kestrel"] }), set_model_unload_timeout: null, update_history_limit: null, update_custom_words: null, change_auto_submit_key_setting: null, change_auto_submit_setting: null },
  });
  const { page } = p;
  await page.getByText("Under the hood.").waitFor();

  const readsBefore = (await callsOf(p, "get_app_settings")).length;
  await page.getByRole("button", { name: "Unload model" }).click();
  assert.equal(await page.getByRole("option").last().textContent(), "After 15 seconds (Debug)");
  await page.getByRole("option", { name: "After 5 minutes" }).click();
  await waitCall(p, "set_model_unload_timeout");
  assert.deepEqual(await callsOf(p, "set_model_unload_timeout"), [{ timeout: "min5" }]);
  await page.waitForFunction((n) => window.__bridge.calls.filter((x) => x.command === "get_app_settings").length > n, readsBefore);
  await page.getByRole("button", { name: "Unload model" }).getByText("Never").waitFor();

  const limit = page.getByRole("spinbutton", { name: "History limit" });
  await limit.fill("");
  await limit.pressSequentially("100");
  assert.deepEqual(await callsOf(p, "update_history_limit"), []);
  await limit.blur();
  await waitCall(p, "update_history_limit");
  assert.deepEqual(await callsOf(p, "update_history_limit"), [{ limit: 100 }]);

  const word = page.getByRole("textbox", { name: "Custom words" });
  await word.fill("two words");
  assert.equal(await page.getByRole("button", { name: "Add", exact: true }).isDisabled(), true);
  await word.fill("<Foo>");
  await word.press("Enter");
  await waitCall(p, "update_custom_words");
  assert.deepEqual(await callsOf(p, "update_custom_words"), [{ words: ["Kestrel", "Foo"] }]);
  await word.fill("Kestrel");
  await word.press("Enter");
  await page.getByText('"Kestrel" already exists').waitFor();

  await page.getByRole("button", { name: "Auto submit" }).click();
  await page.getByRole("option", { name: "Enter", exact: true }).click();
  await waitCall(p, "change_auto_submit_setting");
  const order = (await p.calls()).map((c) => c.command).filter((c) => c.startsWith("change_auto_submit"));
  assert.deepEqual(order, ["change_auto_submit_key_setting", "change_auto_submit_setting"]);
  assert.deepEqual(await callsOf(p, "change_auto_submit_setting"), [{ enabled: true }]);
  await p.close();
});

test("advanced: typing 100 over 50 stores it once, by Enter or on leaving; a value out of range shows the stored one again", async () => {
  const p = await preview.open("advanced", { answers: { ...baseAnswers({ history_limit: 50 }), update_history_limit: null } });
  const limit = p.page.getByRole("spinbutton", { name: "History limit" });
  assert.equal(await limit.inputValue(), "50");
  await limit.selectText();
  await limit.pressSequentially("100");
  assert.deepEqual(await callsOf(p, "update_history_limit"), []);
  await limit.press("Enter");
  await waitCall(p, "update_history_limit");
  await limit.blur();
  for (const typed of ["1001", "-1", "2.5"]) {
    await limit.fill(typed);
    await limit.blur();
    await p.page.waitForFunction(() => document.querySelector('input[aria-label="History limit"]').value === "100");
  }
  await limit.fill("0");
  await limit.press("Enter");
  await p.page.waitForFunction(() => window.__bridge.calls.filter((c) => c.command === "update_history_limit").length === 2);
  assert.deepEqual(await callsOf(p, "update_history_limit"), [{ limit: 100 }, { limit: 0 }]);
  await p.close();
});

// On a slow disk the changes wait in line while a model event reloads the settings, whose answer
// is the file as it stands: the switches keep showing the values being stored, and show them still
// once each is answered as stored.
test("advanced: four switches flipped while their writes wait keep their new values through a reload", async () => {
  const SWITCHES = [
    ["Start hidden", "change_start_hidden_setting"],
    ["Launch on startup", "change_autostart_setting"],
    ["Show tray icon", "change_show_tray_icon_setting"],
    ["Voice activity detection", "change_vad_enabled_setting"],
  ];
  const file = { start_hidden: false, autostart_enabled: false, show_tray_icon: true, vad_enabled: true };
  const p = await preview.open("advanced", {
    answers: { ...baseAnswers(file), ...Object.fromEntries(SWITCHES.map(([, command]) => [command, null])) },
    held: SWITCHES.map(([, command]) => command),
  });
  const { page } = p;
  const shown = () => Promise.all(SWITCHES.map(([name]) => page.getByRole("switch", { name, exact: true }).isChecked()));
  await page.getByRole("switch", { name: SWITCHES[3][0], exact: true }).waitFor({ state: "attached" });
  assert.deepEqual(await shown(), [false, false, true, true]);
  for (const [name] of SWITCHES) await page.getByRole("switch", { name, exact: true }).dispatchEvent("click");
  for (const [, command] of SWITCHES) await waitCall(p, command);
  await p.waitListening("model-state-changed");
  const reloads = (await callsOf(p, "get_app_settings")).length;
  await p.deliver("model-state-changed", { event_type: "loading_completed" });
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.command === "get_app_settings").length > n, reloads);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await shown(), [true, true, false, false], "being stored");
  for (const [, command] of SWITCHES) await p.release(command);
  await page.waitForFunction(() => document.querySelectorAll('[role="switch"][aria-busy="true"]').length === 0);
  assert.deepEqual(await shown(), [true, true, false, false], "stored");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("advanced: experimental shortcut back end with bindings reset, acceleration", async () => {
  const p = await preview.open("advanced", {
    answers: {
      ...baseAnswers({ experimental_enabled: true, live_typing: "off" }),
      change_keyboard_implementation_setting: { success: true, reset_bindings: ["transcribe"] },
      get_available_accelerators: { transcribe: ["auto", "cpu", "gpu"], ort: ["auto", "cpu"], gpu_devices: [{ id: 0, name: "Radeon", total_vram_mb: 8192 }] },
    },
  });
  const { page } = p;
  await page.getByText("Experimental", { exact: true }).waitFor();
  assert.equal(await page.getByText("Post-processing", { exact: true }).count(), 0);
  assert.equal(await page.getByText("ONNX acceleration").count(), 0);
  await page.getByRole("button", { name: "transcribe.cpp acceleration" }).click();
  assert.deepEqual(await page.getByRole("option").allTextContents(), ["Auto", "Radeon (8.0 GB)", "CPU"]);
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("slider", { name: "Live typing spacing" }).isDisabled(), true);

  await page.getByRole("button", { name: "Keyboard implementation" }).click();
  await page.getByRole("option", { name: "Vemtra Keys" }).click();
  await page.getByText("Keyboard shortcuts were incompatible and reset to defaults").waitFor();
  assert.deepEqual(await callsOf(p, "change_keyboard_implementation_setting"), [{ implementation: "tovix_keys" }]);
  await p.close();
});

test("dictation with the keyboard hook: the hook's keys are stored, a refused start changes nothing", async () => {
  const p = await preview.open("dictation", {
    answers: { ...baseAnswers({ keyboard_implementation: "tovix_keys" }), start_tovix_keys_recording: null, stop_tovix_keys_recording: null, change_binding: OK },
  });
  const { page } = p;
  await page.getByRole("button", { name: "Change shortcut" }).click();
  await page.getByText("Press your new shortcut…").waitFor();
  await p.waitListening("tovix-keys-event");
  await p.deliver("tovix-keys-event", { modifiers: ["alt"], key: "", is_key_down: true, hotkey_string: "alt" });
  await p.deliver("tovix-keys-event", { modifiers: ["alt"], key: "d", is_key_down: true, hotkey_string: "alt+d" });
  await p.deliver("tovix-keys-event", { modifiers: ["alt"], key: "d", is_key_down: false, hotkey_string: "alt+d" });
  await waitCall(p, "stop_tovix_keys_recording");
  assert.deepEqual(await callsOf(p, "change_binding"), [{ id: "transcribe", binding: "alt+d" }]);
  assert.deepEqual(await callsOf(p, "start_tovix_keys_recording"), [{ bindingId: "transcribe" }]);

  await p.answer("start_tovix_keys_recording", { error: "hook not running" });
  await page.getByRole("button", { name: "Change shortcut" }).click();
  await page.getByText("Failed to set shortcut: hook not running").waitFor();
  await page.getByRole("button", { name: "Change shortcut" }).waitFor();
  assert.equal(await page.getByText("Press your new shortcut…").count(), 0);
  await p.close();
});
