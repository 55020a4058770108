// The cleanup and dictionaries sections: the offline engine, the try-it box, the writing mode
// following other windows, the review switch, term packs and the user's own words.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { RECORDING_ANSWERS, mainAnswers, recordShortcut, settingsWithBindings } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const PREFS = { mode: "letter", muted: [{ id: "passive_voice", label: "Passive voice" }] };

async function openSection(label, id, answers = {}) {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_cleanup_prefs: PREFS, post_process_is_configured: false, get_dictionary_packs: [], get_custom_dictionary_words: [], ...answers }),
    viewport: { width: 1100, height: 800 },
  });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: label }).click();
  await p.page.locator(`[data-section="${id}"]`).waitFor();
  return p;
}

const callsOf = async (p, command) => (await p.calls()).filter((c) => c.command === command).map((c) => c.args);

test("cleanup runs offline; the try-it sample auto-fixes, and an empty answer shows no change", async () => {
  const p = await openSection("Cleanup", "cleanup", { preview_cleanup: "This is a test, it has receive errors" });
  await p.page.getByTestId("cleanup-engine").getByText(/^Offline \(/).waitFor();
  const box = p.page.getByRole("textbox", { name: "Try it" });
  assert.equal(await box.inputValue(), "this is an  test ,it has recieve  erors");
  await p.page.getByRole("button", { name: "Auto-fix" }).click();
  await p.page.getByTestId("cleanup-output").getByText("This is a test, it has receive errors").waitFor();
  assert.deepEqual(await callsOf(p, "preview_cleanup"), [{ text: "this is an  test ,it has recieve  erors" }]);
  await p.answer("preview_cleanup", "");
  await p.page.getByRole("button", { name: "Auto-fix" }).click();
  await p.page.getByTestId("cleanup-output").getByText("(no change)").waitFor();
  await p.close();
});

test("the writing mode follows the review card, a turned-off rule comes back, and the review switch hides its choices", async () => {
  const p = await openSection("Cleanup", "cleanup", { unmute_cleanup_rule: { mode: "letter", muted: [] }, change_selection_review_enabled_setting: null });
  await p.page.getByText("Passive voice").waitFor();
  await p.deliver("cleanup-prefs-changed", { mode: "clinical_note", muted: PREFS.muted });
  await p.page.getByRole("radio", { name: "Shorthand" }).and(p.page.locator('[aria-checked="true"]')).waitFor();
  await p.page.getByRole("button", { name: "Undo" }).click();
  await p.page.getByText("None. Use “Turn off this kind of suggestion” on the review card to silence a rule everywhere.").waitFor();
  assert.deepEqual(await callsOf(p, "unmute_cleanup_rule"), [{ rule: "passive_voice" }]);
  await p.page.getByText("When only safe fixes are found").waitFor();
  await p.page.getByRole("switch", { name: "Selection review overlay" }).dispatchEvent("click");
  await p.page.getByText("When only safe fixes are found").waitFor({ state: "detached" });
  assert.deepEqual(await callsOf(p, "change_selection_review_enabled_setting"), [{ enabled: false }]);
  await p.close();
});

test("the cleanup hotkey is a shortcut recorder that stores the new combination", async () => {
  const p = await openSection("Cleanup", "cleanup", { get_app_settings: settingsWithBindings({ cleanup_selection: "ctrl+alt+c" }), ...RECORDING_ANSWERS });
  assert.deepEqual(await recordShortcut(p, "Clean up selected text", "Ctrl + Alt + C", "Control+J"), [{ id: "cleanup_selection", binding: "ctrl+j" }]);
  await p.page.getByRole("button", { name: "Ctrl + J", exact: true }).waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

const LLM = { id: "small", name: "Small", params: "1B", size_bytes: 800 * 1048576, license: "Apache-2.0", commercial_ok: true, recommended: true, note: "", url: "", filename: "", downloaded: false, active: false };
const LOCAL_AI = { list_llm_models: [LLM], list_local_models: [], get_task_model: "", get_transform_reasoning: false };

test("the local AI model groups are on the cleanup page only when the build has local AI chat", async () => {
  for (const supported of [false, true]) {
    const p = await openSection("Cleanup", "cleanup", { ai_chat_supported: supported, ...LOCAL_AI });
    const groups = ["Offline AI model", "Transforms model"].map((name) => p.page.getByRole("region", { name, exact: true }));
    if (supported) {
      await groups[0].getByTestId("llm-small").getByText("800 MB").waitFor();
      await groups[1].getByRole("button", { name: "Model for quick transforms" }).waitFor();
    } else {
      await p.page.getByText("Passive voice").waitFor();
      await p.page.getByRole("region", { name: "Try it" }).waitFor();
      for (const g of groups) assert.equal(await g.count(), 0);
      assert.deepEqual(await callsOf(p, "list_llm_models"), []);
    }
    await p.close();
  }
});

test("a pack switch the back end refuses turns back; words are added trimmed and removed", async () => {
  const p = await openSection("Dictionaries", "dictionaries", {
    get_dictionary_packs: [{ id: "med", label: "Medical terms", enabled: false, term_count: 1200 }],
    set_dictionary_pack_enabled: { error: "read-only" },
    add_custom_dictionary_word: ["Vemtra"],
    remove_custom_dictionary_word: [],
  });
  const pack = p.page.getByRole("switch", { name: "Medical terms" });
  await p.page.getByText("1200 terms").waitFor();
  await pack.dispatchEvent("click");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_dictionary_pack_enabled"));
  await p.page.waitForFunction(() => !document.querySelector('[role="switch"][aria-label="Medical terms"]').checked);
  const input = p.page.getByRole("textbox", { name: "Add a word…" });
  await input.fill("  Vemtra ");
  await input.press("Enter");
  await p.page.getByRole("button", { name: "Remove Vemtra" }).click();
  await p.page.getByText("No custom words yet.").waitFor();
  assert.deepEqual(await callsOf(p, "add_custom_dictionary_word"), [{ word: "Vemtra" }]);
  assert.deepEqual(await callsOf(p, "remove_custom_dictionary_word"), [{ word: "Vemtra" }]);
  await p.close();
});
