// The About page: version, folders, language, and notes whose raw HTML and unsafe links stay text.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { MAIN_SETTINGS, mainAnswers } from "./mainAnswers.mjs";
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

// The version's row at the window's first width and wider, in English and in German (the longer
// texts): the updater's answer wraps under the version, and both stay inside the page's column.
for (const [language, width] of [
  ["en", 680],
  ["de", 680],
  ["en", 1100],
  ["de", 1100],
]) {
  test(`a check for updates says under the version that this build has no update channel (${language}, ${width} px)`, async () => {
    const answer = { en: "This build has no update channel; updates come with its package.", de: "Dieser Build hat keinen Update-Kanal; Updates kommen mit seinem Paket." }[language];
    const p = await preview.harness.open("/", {
      answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, update_checks_enabled: true, app_language: language }, "plugin:app|version": "0.9.3", get_app_dir_path: "/d", get_log_dir_path: "/l", "plugin:updater|check": { error: "This build has no update channel; updates come with its package." } }),
      viewport: { width, height: 570 },
    });
    const { page } = p;
    await page.waitForFunction((l) => document.documentElement.lang === l, language);
    await page.locator('[data-section="home"]').waitFor();
    await page.locator("aside nav button").last().click();
    const version = page.getByTestId("app-version");
    await version.getByText("v0.9.3").waitFor();
    await page.locator("main [data-update-notice] button").click();
    const notice = page.locator("main [data-update-notice]");
    await notice.getByText(answer, { exact: false }).waitFor();
    // The page's column: the section the row belongs to, inside the page's margins.
    const main = await version.evaluate((el) => {
      const scroller = el.closest("main");
      return { right: el.closest("section").getBoundingClientRect().right, scrolls: scroller.scrollWidth > scroller.clientWidth + 1 };
    });
    const v = await version.boundingBox();
    const n = await notice.evaluate((el) => {
      let right = -Infinity;
      for (const r of el.getClientRects()) right = Math.max(right, r.right);
      const text = el.querySelector("[role=status]");
      return { right, textRight: text.getBoundingClientRect().right, top: el.getBoundingClientRect().top, lines: text.getClientRects().length };
    });
    assert.equal(main.scrolls, false, "the page does not run past the window's edge");
    assert.ok(v.x + v.width <= main.right, `the version (${v.x + v.width}) ends inside the page (${main.right})`);
    assert.ok(Math.max(n.right, n.textRight) <= main.right, `the notice (${n.right}, ${n.textRight}) ends inside the page (${main.right})`);
    assert.ok(n.top >= v.y + v.height - 1, `the notice (${n.top}) stands under the version (${v.y + v.height})`);
    await p.close();
  });
}

test("the open-source licences scroll from the keyboard as soon as they open, and their body is a tab stop", async () => {
  const p = await preview.open("about", { answers: { ...baseAnswers(), "plugin:app|version": "0.9.3", get_app_dir_path: "/d", get_log_dir_path: "/l" }, viewport: { width: 680, height: 570 } });
  const { page } = p;
  await page.getByRole("button", { name: "Open-source licenses" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("ONNX Runtime").waitFor();
  const body = dialog.getByRole("region", { name: "Open-source licenses" });
  const top = () => body.evaluate((el) => el.scrollTop);
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "region");
  for (const key of ["PageDown", "ArrowDown", "Space", "End"]) {
    const before = await top();
    await page.keyboard.press(key);
    await page.waitForFunction((b) => document.querySelector("[role=dialog] [role=region]").scrollTop > b, before);
  }
  // The body is one of the dialog's tab stops, after the close button.
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "region");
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

test("Check for updates keeps the focus on a control that says it is checking, and on it after the answer", async () => {
  const answer = "This build has no update channel; updates come with its package.";
  const p = await preview.harness.open("/", {
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, update_checks_enabled: true }, "plugin:app|version": "0.9.3", get_app_dir_path: "/d", get_log_dir_path: "/l", "plugin:updater|check": { error: answer } }),
    viewport: { width: 680, height: 570 },
  });
  const { page } = p;
  await page.locator('[data-section="home"]').waitFor();
  await page.locator("aside nav button").last().click();
  const button = page.locator("main [data-update-notice] button");
  await button.getByText("Check for updates").waitFor();
  await p.hold("plugin:updater|check");
  await button.focus();
  await page.keyboard.press("Enter");
  await page.locator("main [data-update-notice]").getByText("Checking for updates...").waitFor();
  const focused = () => page.evaluate(() => ({ tag: document.activeElement?.tagName, text: document.activeElement?.textContent, disabled: document.activeElement?.getAttribute("aria-disabled") }));
  assert.deepEqual(await focused(), { tag: "BUTTON", text: "Checking for updates...", disabled: "true" }, "the focus stays on the control, which says it is checking");
  await page.keyboard.press("Enter");
  await p.release("plugin:updater|check");
  await page.locator("main [data-update-notice] [role=status]").waitFor();
  assert.deepEqual(await focused(), { tag: "BUTTON", text: "Check for updates", disabled: null }, "the focus is still there after the answer");
  const checks = (await p.calls()).filter((c) => c.command === "plugin:updater|check").length;
  assert.equal(checks, 2, "the sidebar's own check and one from the button: Return while it checks asks nothing more");
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
