// The About page: version, folders, language, and notes whose raw HTML and unsafe links stay text.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { MAIN_SETTINGS, openHome } from "./mainAnswers.mjs";
import { baseAnswers, startPreview } from "./mainPages.mjs";

let preview;
before(async () => (preview = await startPreview()));
after(() => preview?.close());

test("version, folders, language and the open-source notices", async () => {
  const p = await preview.open("about", {
    answers: {
      ...baseAnswers(),
      "plugin:app|version": "0.9.3",
      get_app_dir_path: "/home/u/.local/share/com.vemtra.app",
      get_log_dir_path: { error: "no log folder" },
      open_app_data_dir: null,
      change_app_language_setting: null,
      change_update_checks_setting: null,
    },
  });
  const { page } = p;
  await page.getByText("About Vemtra.").waitFor();
  await page.getByText("v0.9.3").waitFor();
  await page.getByText("/home/u/.local/share/com.vemtra.app").waitFor();
  await page.getByText("Error loading directory: no log folder").waitFor();
  await page.getByText("© 2026 Vemtra Software Ltd.").waitFor();

  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("switch", { name: "Check for updates" }).dispatchEvent("click");
  await page.getByRole("button", { name: "App language" }).click();
  await page.getByRole("option", { name: "English (English)" }).click();
  await page.waitForFunction(() => ["open_app_data_dir", "change_update_checks_setting", "change_app_language_setting"].every((c) => window.__bridge.calls.some((x) => x.command === c)));
  const calls = await p.calls();
  assert.deepEqual(calls.find((c) => c.command === "change_update_checks_setting").args, { enabled: true });
  assert.deepEqual(calls.find((c) => c.command === "change_app_language_setting").args, { language: "en" });

  await page.getByRole("button", { name: "Open-source licenses" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("ONNX Runtime").waitFor();
  await dialog.getByText("Apache License", { exact: false }).first().waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test("a check for updates shows the updater's own answer", async () => {
  const answer = "This build has no update channel; updates come with its package.";
  const harness = preview.harness;
  const p = await openHome(harness, { get_app_settings: { ...MAIN_SETTINGS, update_checks_enabled: true }, "plugin:app|version": "0.9.3", get_app_dir_path: "/d", get_log_dir_path: "/l", "plugin:updater|check": { error: answer } });
  await p.page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "About" }).click();
  await p.page.locator("main").getByRole("button", { name: "Check for updates" }).click();
  await p.page.getByText(`Couldn't check for updates: ${answer}`).waitFor();
  await p.close();
});

test("a version that cannot be read shows the fallback", async () => {
  const p = await preview.open("about", { answers: { ...baseAnswers(), "plugin:app|version": { error: "no version" }, get_app_dir_path: "/d", get_log_dir_path: "/l" } });
  await p.page.getByText("v0.1.2").waitFor();
  await p.close();
});

test("raw HTML and javascript: links in notes stay text; https links open through the opener", async () => {
  const md = [
    "Hello <img src=x onerror=\"window.__pwned=1\"> <b>bold</b> <script>window.__pwned=2</script>",
    "",
    "[click me](javascript:window.__pwned=3) and [site](https://example.com/notes)",
  ].join("\n");
  const p = await preview.open("markdown", { answers: { ...baseAnswers(), "plugin:opener|open_url": null } }, `&md=${encodeURIComponent(md)}`);
  const { page } = p;
  await page.getByText("click me").waitFor();
  assert.equal(await page.locator("#root b, #root script, #root img").count(), 0);
  assert.equal(await page.locator("#root a").count(), 1);
  await page.getByText("click me").click();
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  await page.getByRole("link", { name: "site" }).click();
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "plugin:opener|open_url"));
  const calls = await p.calls();
  assert.deepEqual(calls.find((c) => c.command === "plugin:opener|open_url").args, { url: "https://example.com/notes" });
  assert.equal(new URL(page.url()).pathname, "/tests/pagePreview/index.html");
  await p.close();
});
