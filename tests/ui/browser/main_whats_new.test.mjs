// What's new: after an update the main window opens the note of the new version once, and
// closing it stores that version as seen; a fresh install, a seen note or the switch off show none.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, openHome } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const open = (settings, over = {}) =>
  openHome(harness, {
    get_app_settings: { ...MAIN_SETTINGS, show_whats_new_on_update: true, ...settings },
    "plugin:app|version": "0.9.3",
    change_whats_new_last_seen_version_setting: null,
    ...over,
  });
const stored = async (p) => (await p.calls()).filter((c) => c.command === "change_whats_new_last_seen_version_setting").map((c) => c.args);

test("after an update the new version's note opens once and closing it stores the version", async (t) => {
  const p = await open({ whats_new_last_seen_version: "0.8.4" });
  t.after(() => p.close());
  const dialog = p.page.getByRole("dialog", { name: "New in Vemtra v0.9.0" });
  await dialog.getByRole("heading", { name: "Welcome to Vemtra" }).waitFor();
  await p.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_whats_new_last_seen_version_setting"));
  assert.deepEqual(await stored(p), [{ version: "0.9.0" }]);
  // The settings are read again (another window changed one): the note stays closed.
  await p.deliver("model-state-changed", { event_type: "loading_completed" });
  await p.page.waitForTimeout(300);
  assert.equal(await p.page.getByRole("dialog").count(), 0);
  assert.deepEqual(await p.problems(), []);
});

for (const [name, settings, over] of [
  ["a fresh install", { whats_new_last_seen_version: "0.9.3" }, {}],
  ["the switch off", { whats_new_last_seen_version: "", show_whats_new_on_update: false }, {}],
  ["a version that cannot be read", { whats_new_last_seen_version: "" }, { "plugin:app|version": { error: "no version" } }],
]) {
  test(`no note opens with ${name}`, async (t) => {
    const p = await open(settings, over);
    t.after(() => p.close());
    await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "initialize_shortcuts"));
    await p.page.waitForTimeout(300);
    assert.equal(await p.page.getByRole("dialog").count(), 0);
    assert.deepEqual(await stored(p), []);
  });
}
