// Every page of the build loads under the program's content-security policy without an error,
// with the document attributes the pages share.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { mainAnswers } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const SETTINGS = { bindings: {}, push_to_talk: false, audio_feedback: false, app_language: "" };

for (const [path, title] of [
  ["/", "Vemtra"],
  ["/src/overlay/index.html", "Recording Overlay"],
  ["/src/overlay/review/index.html", "Review"],
]) {
  test(`${path} loads cleanly`, async () => {
    const p = await openPage(harness, path, { answers: { ...mainAnswers(), get_app_settings: SETTINGS, get_cleanup_prefs: { mode: "letter", muted: [] } } });
    await p.page.locator("#root > *").first().waitFor();
    assert.equal(await p.page.title(), title);
    const root = await p.page.evaluate(() => [document.documentElement.dataset.brand, document.documentElement.lang, document.documentElement.dir]);
    assert.deepEqual(root, ["vemtra", "en", "ltr"]);
    const calls = await p.calls();
    assert.ok(calls.some((c) => c.command === "get_app_settings"), "the language follows the settings");
    assert.deepEqual(await p.problems(), []);
    await p.close();
  });
}

test("the main page knows its platform and the fonts load from the build", async () => {
  const p = await openPage(harness, "/", { answers: { ...mainAnswers(), get_app_settings: SETTINGS } });
  await p.page.locator("#root > *").first().waitFor();
  assert.equal(await p.page.evaluate(() => document.documentElement.dataset.platform), "linux");
  await p.page.evaluate(() => document.fonts.ready);
  assert.ok(await p.page.evaluate(() => document.fonts.check('16px "Geist"')));
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
