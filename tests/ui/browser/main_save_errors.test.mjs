// Changes the settings file cannot take (a full disk, a read-only folder): the page shows the value
// that is stored and tells the user why the change did not stick.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { mainAnswers } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const DISK_FULL = "Failed to save settings: Failed to write /home/u/.local/share/com.vemtra.app/settings_store.json: No space left on device";

async function openSection(label, id, answers = {}) {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_cleanup_prefs: { mode: "letter", muted: [] }, post_process_is_configured: false, get_custom_dictionary_words: [], ...answers }),
    viewport: { width: 1100, height: 800 },
  });
  await p.page.locator('[data-section="home"]').waitFor();
  if (label) {
    await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: label }).click();
    await p.page.locator(`[data-section="${id}"]`).waitFor();
  }
  return p;
}

// The notice the main window shows for a change that was not saved.
const notice = (p, description) => p.page.locator("[data-sonner-toast]", { hasText: "The setting could not be saved" }).filter({ hasText: description });

test("a setting that cannot be saved turns back and says why", async () => {
  const p = await openSection("Dictation", "general", { change_ptt_setting: { error: DISK_FULL }, change_overlay_style_setting: null });
  await p.page.getByText("Press once to start.").waitFor();
  await p.page.getByRole("radio", { name: "Hold to talk" }).click();
  await notice(p, DISK_FULL).waitFor();
  await p.page.getByText("Press once to start.").waitFor();
  assert.equal(await p.page.getByRole("radio", { name: "Toggle recording" }).getAttribute("aria-checked"), "true");
  await p.close();
});

test("a dictionary pack that cannot be saved turns back and says why", async () => {
  const p = await openSection("Dictionaries", "dictionaries", {
    get_dictionary_packs: [{ id: "med", label: "Medical terms", enabled: false, term_count: 1200 }],
    set_dictionary_pack_enabled: { error: DISK_FULL },
  });
  await p.page.getByText("1200 terms").waitFor();
  await p.page.getByRole("switch", { name: "Medical terms" }).dispatchEvent("click");
  await notice(p, DISK_FULL).waitFor();
  await p.page.waitForFunction(() => !document.querySelector('[role="switch"][aria-label="Medical terms"]').checked);
  await p.close();
});

test("dictation that cannot be set up is told at start", async () => {
  const NO_MICROPHONE = "The microphone could not be opened (Failed to open recorder: No input device found). The next dictation tries again.";
  for (const [command, error] of [
    ["initialize_keysim", "Failed to create the keyboard simulator: no XTest"],
    ["check_always_on_microphone", NO_MICROPHONE],
  ]) {
    const p = await openSection(null, null, { [command]: { error } });
    await p.page.locator("[data-sonner-toast]", { hasText: "Dictation could not be set up" }).filter({ hasText: error }).waitFor();
    await p.close();
  }
});
