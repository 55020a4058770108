// The pages of builds with cloud post-processing or local AI: absent when the build says no, and
// working when it says yes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { baseAnswers, startPreview } from "./mainPages.mjs";

let preview;
before(async () => (preview = await startPreview()));
after(() => preview?.close());

const PROVIDERS = [
  { id: "openai", label: "OpenAI", base_url: "https://api.openai.com/v1", allow_base_url_edit: false, models_endpoint: null, supports_structured_output: true },
  { id: "custom", label: "Custom", base_url: "", allow_base_url_edit: true, models_endpoint: null, supports_structured_output: false },
];
const PROMPTS = [{ id: "p1", name: "Tidy", prompt: "Tidy ${output}" }];

test("this edition's answers keep both hidden", async () => {
  for (const page of ["postprocessing", "localai"]) {
    const p = await preview.open(page, { answers: baseAnswers() });
    await p.page.getByTestId("hidden").waitFor();
    await p.close();
  }
});

test("post-processing with the capability: provider, key, model fetch and prompts", async () => {
  const p = await preview.open("postprocessing", {
    answers: {
      ...baseAnswers({ post_process_enabled: true, post_process_providers: PROVIDERS, post_process_provider_id: "openai", post_process_api_keys: {}, post_process_models: {}, post_process_prompts: PROMPTS, post_process_selected_prompt_id: "p1" }),
      cloud_post_process_supported: true,
      change_post_process_api_key_setting: null,
      fetch_post_process_models: ["gpt-small", " gpt-small ", "gpt-large"],
      change_post_process_model_setting: null,
      update_post_process_prompt: null,
    },
  });
  const { page } = p;
  await page.getByText("API (OpenAI Compatible)").waitFor();
  const key = page.getByLabel("API key");
  await key.fill("sk-test");
  await key.blur();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_post_process_api_key_setting"));
  await page.getByRole("button", { name: "Refresh models" }).click();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "fetch_post_process_models"));
  await page.getByRole("button", { name: "Model", exact: true }).click();
  assert.deepEqual(await page.getByRole("option").allTextContents(), ["gpt-small", "gpt-large"]);
  await page.getByRole("option", { name: "gpt-large" }).click();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_post_process_model_setting"));
  const calls = await p.calls();
  assert.deepEqual(calls.find((c) => c.command === "change_post_process_api_key_setting").args, { providerId: "openai", apiKey: "sk-test" });
  assert.deepEqual(calls.find((c) => c.command === "change_post_process_model_setting").args, { providerId: "openai", model: "gpt-large" });

  assert.equal(await page.getByRole("button", { name: "Delete Prompt" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Update Prompt" }).isDisabled(), true);
  await page.getByPlaceholder("Enter prompt name").fill("Tidy up");
  await page.getByRole("button", { name: "Update Prompt" }).click();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "update_post_process_prompt"));
  assert.deepEqual((await p.calls()).find((c) => c.command === "update_post_process_prompt").args, { id: "p1", name: "Tidy up", prompt: "Tidy ${output}" });
  await p.close();
});

test("local AI with the capability: download progress, failure and the transforms model", async () => {
  const p = await preview.open("localai", {
    answers: {
      ...baseAnswers(),
      ai_chat_supported: true,
      list_llm_models: [
        { id: "small", name: "Small", params: "1B", size_bytes: 800 * 1048576, license: "Apache-2.0", commercial_ok: true, recommended: true, note: "Fast", url: "", filename: "", downloaded: false, active: false },
        { id: "big", name: "Big", params: "8B", size_bytes: 5.5 * 1073741824, license: "Llama", commercial_ok: false, recommended: false, note: "", url: "", filename: "", downloaded: true, active: true },
      ],
      download_llm_model: null,
      list_local_models: [{ name: "Big", path: "/m/big.gguf", size_bytes: 1, active: true }],
      get_task_model: "",
      set_task_model: { error: "not included" },
      get_transform_reasoning: false,
    },
  });
  const { page } = p;
  const small = page.getByTestId("llm-small");
  await small.getByText("800 MB").waitFor();
  await page.getByTestId("llm-big").getByText("5.5 GB").waitFor();
  await page.getByTestId("llm-big").getByText("Llama · non-commercial").waitFor();
  await small.getByRole("button", { name: "Download" }).click();
  await p.deliver("llm-download-progress", { model_id: "small", percentage: 41.6 });
  await small.getByText("Downloading… 42%").waitFor();
  await p.deliver("llm-download-failed", { model_id: "small", error: "disk full" });
  await small.getByText("disk full").waitFor();
  await small.getByRole("button", { name: "Download" }).waitFor();

  await page.getByRole("button", { name: "Model for quick transforms" }).click();
  await page.getByRole("option", { name: "Big" }).click();
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.command === "get_task_model").length >= 2);
  await page.getByRole("button", { name: "Model for quick transforms" }).getByText("Same as chat model").waitFor();
  await p.close();
});
