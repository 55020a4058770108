// The speech model block of the Advanced page: the catalogue's order, rows this build cannot run
// shown apart and inert, and a download followed to its end.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { MODEL, mainAnswers } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const BUILT_IN = { ...MODEL, id: "parakeet-unified", name: "Parakeet Unified", is_bundled: true, supported_languages: ["en"] };
const ONNX = { ...MODEL, id: "parakeet-tdt-0.6b-v3", name: "raw", is_downloaded: false, supported_languages: ["en", "de", "fr"], size_mb: 640, engine_type: "Parakeet", is_recommended: true };
const GGUF = { ...MODEL, id: "native-gguf", name: "Native GGUF", filename: "model-Q8_0.gguf", is_downloaded: false, is_runnable: false, is_recommended: true, supported_languages: ["en", "de"] };

test("without a built-in model the speech model block says nothing of one", async () => {
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_available_models: [GGUF, ONNX, MODEL] }), viewport: { width: 1100, height: 900 } });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Advanced" }).click();
  const block = p.page.locator("#speech-model");
  await block.getByText("This build has no built-in model.", { exact: false }).waitFor();
  await block.locator("[data-catalogue]").waitFor();
  assert.doesNotMatch(await block.innerText(), /built-in (model works|Parakeet)/);
  await p.close();
});

test("models this build cannot run are listed apart, disabled, with the reason, and never recommended", async () => {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_available_models: [GGUF, BUILT_IN, ONNX, MODEL], get_current_model: "small", download_model: null }),
    viewport: { width: 1100, height: 900 },
  });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Advanced" }).click();
  await p.page.getByRole("button", { name: "Switch back to built-in Parakeet" }).waitFor();
  await p.page.getByRole("button", { name: "Use a different model" }).click();
  const order = await p.page.locator("[data-catalogue] [data-model-id]").evaluateAll((els) => els.map((e) => e.dataset.modelId));
  assert.deepEqual(order, ["small", "parakeet-tdt-0.6b-v3", "native-gguf"]);
  const apart = p.page.locator("[data-not-runnable]");
  await apart.getByText("This model needs a speech engine that this build does not include.").waitFor();
  const row = apart.locator('[data-model-id="native-gguf"]');
  assert.ok(await row.getByRole("button", { name: "Native GGUF", exact: true }).isDisabled(), "the card's action is disabled");
  assert.equal(await row.getByText("Recommended").count(), 0);
  await row.click({ force: true });
  await p.page.locator('[data-model-id="parakeet-tdt-0.6b-v3"]').getByText("Parakeet V3").waitFor();
  await p.page.locator('[data-model-id="parakeet-tdt-0.6b-v3"]').click();
  await p.page.locator('[data-model-id="parakeet-tdt-0.6b-v3"][data-model-status="downloading"]').waitFor();
  const downloads = (await p.calls()).filter((c) => c.command === "download_model").map((c) => c.args);
  assert.deepEqual(downloads, [{ modelId: "parakeet-tdt-0.6b-v3" }], "the unrunnable row downloads nothing");
  await p.deliver("model-download-progress", { model_id: "parakeet-tdt-0.6b-v3", downloaded: 10, total: 40, percentage: 25 });
  await p.page.getByText("Downloading 25%").waitFor();
  await p.deliver("model-extraction-started", "parakeet-tdt-0.6b-v3");
  await p.page.getByText("Extracting...").waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a model card's own action and its delete button are controls of their own, and the delete asks with Cancel first", async () => {
  const OTHER = { ...MODEL, id: "base", name: "Whisper Base", filename: "ggml-base.bin" };
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_available_models: [MODEL, OTHER], "plugin:dialog|ask": false, delete_model: null }),
    viewport: { width: 1100, height: 900 },
  });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Advanced" }).click();
  const block = p.page.locator("#speech-model");
  const card = block.locator('[data-model-id="small"]');
  await card.waitFor();
  assert.equal(await card.getAttribute("role"), null, "the card is no button around its own buttons");
  assert.equal(await block.locator("button button, [role=button] button, [role=button] [role=button]").count(), 0);
  const use = card.getByRole("button", { name: "Whisper Small", exact: true });
  const remove = card.getByRole("button", { name: "Delete Whisper Small", exact: true });
  await use.focus();
  await p.page.keyboard.press("Tab");
  assert.ok(await remove.evaluate((e) => e === document.activeElement), "Tab goes from the card's action to its delete button");
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "plugin:dialog|ask"));
  const asks = (await p.calls()).filter((c) => c.command === "plugin:dialog|ask").map((c) => c.args);
  assert.equal(asks.length, 1);
  assert.equal(asks[0].okLabel, "Delete");
  assert.equal(asks[0].cancelLabel, "Cancel");
  assert.match(asks[0].message, /is your active model/);
  assert.equal((await p.calls()).filter((c) => c.command === "delete_model").length, 0, "a cancelled question deletes nothing");
  // The other card's action selects it; the click anywhere on the card still does.
  await block.locator('[data-model-id="base"]').click();
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "set_active_model"));
  // A delete that takes the card away gives the focus to the first card's action.
  await p.answer("plugin:dialog|ask", true);
  await p.answer("get_available_models", [MODEL]);
  await block.locator('[data-model-id="base"]').getByRole("button", { name: "Delete Whisper Base", exact: true }).focus();
  await p.page.keyboard.press("Enter");
  await block.locator('[data-model-id="base"]').waitFor({ state: "detached" });
  await p.page.waitForFunction(() => document.activeElement !== document.body, null, { timeout: 5000 }).catch(() => {});
  assert.ok(await use.evaluate((e) => e === document.activeElement), "the focus is on the remaining card's action");
  assert.deepEqual((await p.calls()).filter((c) => c.command === "delete_model").map((c) => c.args), [{ modelId: "base" }]);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a model's long name wraps in its card, and the card's Delete stays in it", async () => {
  const LONG = { ...MODEL, id: "mine", name: "my_own_model_".repeat(30), filename: "mine.bin", is_custom: true };
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_available_models: [MODEL, LONG] }), viewport: { width: 680, height: 570 } });
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Advanced" }).click();
  const card = p.page.locator('#speech-model [data-model-id="mine"]');
  await card.waitFor();
  await card.scrollIntoViewIfNeeded();
  const box = await card.boundingBox();
  const section = await p.page.locator("#speech-model").boundingBox();
  assert.ok(box.x + box.width <= section.x + section.width + 1, "the card keeps to its section");
  assert.equal(await card.evaluate((el) => el.scrollWidth > el.clientWidth + 1), false, "nothing in the card spills sideways");
  const remove = await card.getByRole("button", { name: /^Delete / }).boundingBox();
  assert.ok(remove.x >= box.x && remove.x + remove.width <= box.x + box.width + 1, "Delete stays in the card");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

// URL models (the program's own list) are the older kind only beside hub models this build runs.
for (const [hubRuns, legacy] of [
  [false, false],
  [true, true],
]) {
  test(`with ${hubRuns ? "a hub model that runs" : "only hub models this build cannot run"} the URL models ${legacy ? "carry" : "carry no"} Legacy badge`, async () => {
    const URL = { Url: { url: "https://models.example/m.tar.gz", sha256: null } };
    const HAVE = { ...MODEL, id: "parakeet-tdt-0.6b-v3", name: "Parakeet V3", source: URL, is_downloaded: true, engine_type: "Parakeet" };
    const OFFERED = { ...MODEL, id: "moonshine-base", name: "Moonshine Base", source: URL, is_downloaded: false, engine_type: "Moonshine" };
    const HUB = { ...GGUF, source: { HuggingFace: { repo_id: "org/native", revision: "main" } }, is_runnable: hubRuns };
    const p = await openPage(harness, "/", { answers: mainAnswers({ get_available_models: [HUB, HAVE, OFFERED], get_current_model: "parakeet-tdt-0.6b-v3" }), viewport: { width: 1100, height: 900 } });
    await p.page.locator('[data-section="home"]').waitFor();
    await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Advanced" }).click();
    const card = p.page.locator('#speech-model [data-model-id="parakeet-tdt-0.6b-v3"]');
    await card.waitFor();
    assert.equal(await card.getByText("Legacy", { exact: true }).count(), legacy ? 1 : 0);
    assert.equal(await p.page.locator('#speech-model [data-model-id="moonshine-base"]').count(), legacy ? 0 : 1, "a URL model not yet downloaded is offered where it is one of those that run");
    assert.deepEqual(await p.problems(), []);
    await p.close();
  });
}
