// First run in the main window: the permission step (Linux consent reads "unknown", so it goes
// straight to the device check), the model set-up, and the one-time registration of the shortcuts.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, MODEL, mainAnswers } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const count = (calls, command) => calls.filter((c) => c.command === command).length;

const FRESH = { ...MAIN_SETTINGS, onboarding_completed: false };
const ONNX = { ...MODEL, id: "parakeet-tdt-0.6b-v3", name: "Parakeet TDT 0.6B V3", engine_type: "Parakeet", filename: "parakeet-tdt-0.6b-v3", is_directory: true, size_mb: 640, is_downloaded: false, source: { Url: { url: "https://models.example.org/parakeet-v3.tar.gz", sha256: "ab" } } };

test("a fresh user with a first-run model this build runs downloads and selects it, then reaches Home with the shortcuts registered once", async () => {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({
      get_app_settings: FRESH,
      get_current_model: "",
      get_first_run_model: ONNX,
      download_model: null,
    }),
    held: ["download_model"],
  });
  await p.page.locator('[data-onboarding="setup"]').waitFor();
  await p.page.getByText("one-time 700 MB download").waitFor();
  await p.waitListening("model-download-progress");
  await p.deliver("model-download-progress", { model_id: ONNX.id, downloaded: 335544320, total: 671088640, percentage: 50 });
  await p.answer("get_current_model", ONNX.id);
  await p.page.getByText("336 MB of 671 MB").waitFor();
  await p.deliver("model-verification-started", ONNX.id);
  await p.page.getByText("Checking the download…").waitFor();
  await p.answer("get_model_info", { ...ONNX, is_downloaded: true });
  await p.answer("get_available_models", [{ ...ONNX, is_downloaded: true }]);
  await p.release("download_model");
  await p.page.locator('[data-section="home"]').waitFor();
  await p.page.getByRole("heading", { name: "Ready when you are." }).waitFor();
  const calls = await p.calls();
  assert.deepEqual(calls.filter((c) => c.command === "download_model").map((c) => c.args), [{ modelId: ONNX.id }]);
  assert.ok(calls.some((c) => c.command === "set_active_model" && c.args.modelId === ONNX.id));
  assert.equal(count(calls, "download_default_model"), 0, "the default download never starts");
  assert.equal(count(calls, "initialize_keysim"), 1);
  assert.equal(count(calls, "initialize_shortcuts"), 1);
  const firstInit = calls.findIndex((c) => c.command === "initialize_shortcuts");
  assert.ok(firstInit > calls.findIndex((c) => c.command === "download_model"), "shortcuts come after onboarding");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a refused first-run download shows its reason and Retry downloads again", async () => {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_app_settings: FRESH, get_current_model: "", get_first_run_model: ONNX, download_model: { error: "disk full" } }),
  });
  await p.page.getByText("The speech model couldn't be downloaded").waitFor();
  await p.page.getByText("disk full").waitFor();
  assert.equal(await p.page.getByRole("alert").locator("svg").count(), 1, "one warning icon");
  await p.page.getByText("models.example.org", { exact: false }).first().waitFor();
  await p.answer("download_model", null);
  await p.answer("get_current_model", ONNX.id);
  await p.answer("get_model_info", { ...ONNX, is_downloaded: true });
  await p.page.getByRole("button", { name: "Retry" }).click();
  await p.page.locator('[data-section="home"]').waitFor();
  const calls = await p.calls();
  assert.equal(count(calls, "download_model"), 2);
  assert.equal(count(calls, "download_default_model"), 0);
  await p.close();
});

test("without a first-run model the default model is downloaded as before", async () => {
  const p = await openPage(harness, "/", {
    answers: mainAnswers({ get_app_settings: FRESH, get_current_model: "", get_first_run_model: null, download_default_model: { error: "offline" } }),
  });
  await p.page.getByText("offline", { exact: true }).waitFor();
  await p.answer("download_default_model", true);
  await p.answer("get_current_model", "small");
  await p.page.getByRole("button", { name: "Retry" }).click();
  await p.page.locator('[data-section="home"]').waitFor();
  const calls = await p.calls();
  assert.equal(count(calls, "download_default_model"), 2);
  assert.equal(count(calls, "download_model"), 0);
  assert.equal(count(calls, "initialize_shortcuts"), 1);
  await p.close();
});

test("a user who finished onboarding goes straight to Home; an installed model skips the download", async () => {
  const p = await openPage(harness, "/", { answers: mainAnswers() });
  await p.page.locator('[data-section="home"]').waitFor();
  let calls = await p.calls();
  assert.equal(count(calls, "get_first_run_model"), 0);
  assert.equal(count(calls, "initialize_keysim"), 1);
  await p.close();

  const fresh = await openPage(harness, "/", { answers: mainAnswers({ get_app_settings: FRESH }) });
  await fresh.page.locator('[data-section="home"]').waitFor();
  calls = await fresh.calls();
  assert.equal(count(calls, "get_first_run_model"), 0, "an installed model needs no set-up");
  assert.equal(count(calls, "initialize_shortcuts"), 1);
  assert.deepEqual(await fresh.problems(), []);
  await fresh.close();
});

test("no microphone stops at 'No microphone found' until the user continues anyway", async () => {
  const p = await openPage(harness, "/", { answers: mainAnswers({ get_app_settings: FRESH, get_available_microphones: [] }) });
  await p.page.getByText("No microphone found").waitFor();
  assert.equal(count(await p.calls(), "initialize_shortcuts"), 0);
  await p.page.getByRole("button", { name: "Continue anyway" }).click();
  await p.page.locator('[data-section="home"]').waitFor();
  await p.close();
});
