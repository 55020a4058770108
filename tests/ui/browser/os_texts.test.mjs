// The texts that speak of the operating system follow the one the page runs on: on Linux the
// first-run microphone help, the auto-submit, acceleration, typed-expander and field-jump texts
// name the sound server, the desktop's settings and AT-SPI, never Windows; on Windows they keep
// the Windows wording.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";
import { MAIN_SETTINGS, mainAnswers } from "./mainAnswers.mjs";

let harness;
before(async () => (harness = await startHarness()));
after(() => harness?.close());

const here = fileURLToPath(new URL(".", import.meta.url));
const uiDir = resolve(process.env.VEMTRA_UI_DIR ?? join(here, "../../../ui"));
const localesDir = join(uiDir, "src/locales");
const locale = (code) => JSON.parse(readFileSync(join(localesDir, code, "translation.json"), "utf8"));
const WINDOWS_WORDS = /Windows|Notepad|WordPad|DirectML|Settings → |Metal on macOS/;
const os = (name) => ({ platform: name, type: name, locale: "en-US" });
const ACCELERATORS = { transcribe: ["auto", "cpu", "gpu"], ort: ["auto", "cpu", "cuda"], gpu_devices: [{ id: 0, name: "Radeon", total_vram_mb: 8192 }] };

// The first-run screen with no microphone: its help text.
async function noMicrophoneHelp(platform) {
  const p = await harness.open("/", { os: os(platform), answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, onboarding_completed: false }, get_available_microphones: [] }) });
  await p.page.getByText("No microphone found").waitFor();
  const text = await p.page.locator("[data-onboarding=blocker]").innerText();
  const buttons = await p.page.getByRole("button").allTextContents();
  await p.close();
  return { text, buttons };
}

// The Advanced and Phrases sections' texts.
async function settingsTexts(platform) {
  const p = await harness.open("/", {
    os: os(platform),
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, experimental_enabled: true }, get_available_accelerators: ACCELERATORS, get_phrases: [], get_field_commands: { next: ["next field"], previous: ["previous field"] } }),
    viewport: { width: 1100, height: 800 },
  });
  await p.page.locator('[data-section="home"]').waitFor();
  const nav = p.page.getByRole("navigation", { name: "Main navigation" });
  await nav.getByRole("button", { name: "Advanced" }).click();
  await p.page.getByText("Hardware acceleration for ONNX models", { exact: false }).waitFor();
  const advanced = await p.page.locator("main").innerText();
  await nav.getByRole("button", { name: "Phrases" }).click();
  await p.page.getByText("Where it works").waitFor();
  const phrases = await p.page.locator("main").innerText();
  await p.close();
  return { advanced, phrases };
}

test("on Linux the microphone help speaks of the sound server and the desktop's sound settings", async () => {
  const { text, buttons } = await noMicrophoneHelp("linux");
  assert.doesNotMatch(text, WINDOWS_WORDS);
  assert.match(text, /PulseAudio or PipeWire/);
  assert.match(text, /your desktop's sound settings, under Input/);
  assert.ok(buttons.includes("Try again") && buttons.includes("Continue anyway"));
});

test("on Windows the microphone help keeps its Windows wording", async () => {
  const { text } = await noMicrophoneHelp("windows");
  assert.match(text, /Windows doesn't report any microphone/);
  assert.match(text, /Settings → System → Sound → Input/);
});

test("on Linux the settings texts name Vulkan, the Super key, X11 and AT-SPI", async () => {
  const { advanced, phrases } = await settingsTexts("linux");
  for (const [where, text] of [["advanced", advanced], ["phrases", phrases]]) {
    const line = text.split("\n").find((l) => WINDOWS_WORDS.test(l));
    assert.equal(line, undefined, `${where}: ${line}`);
  }
  assert.match(advanced, /Auto uses the GPU through Vulkan/);
  assert.match(advanced, /Super \(logo\) key/);
  assert.match(phrases, /accessibility layer, AT-SPI/);
  assert.match(phrases, /works in X11 sessions/);
});

test("on Windows the settings texts keep the Windows wording", async () => {
  const { advanced, phrases } = await settingsTexts("windows");
  assert.match(advanced, /DirectML on Windows is experimental/);
  assert.match(phrases, /expose their text to Windows \(Notepad/);
  assert.match(phrases, /Windows only for now/);
});

// Home, History and Advanced, with a dictation kept and usage counted, as the page reads them.
async function privacyTexts(platform, language) {
  const entry = { id: 1, file_name: "rec-1.wav", timestamp: 1735689600, saved: false, title: "", transcription_text: "Hello there.", post_processed_text: null, post_process_prompt: null, post_process_requested: false };
  const p = await harness.open("/", {
    os: os(platform),
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, app_language: language }, get_history_entries: { entries: [entry], has_more: false }, get_available_accelerators: ACCELERATORS }),
    viewport: { width: 1100, height: 800 },
  });
  await p.page.waitForFunction((l) => document.documentElement.lang === l, language);
  await p.page.locator('[data-section="home"]').waitFor();
  const texts = {};
  await p.page.getByRole("button", { name: "Latest dictation", exact: false }).waitFor();
  texts.home = await p.page.locator("main").innerText();
  for (const [section, ready] of [
    ["history", () => p.page.getByTestId("history-entry").first().waitFor()],
    ["advanced", () => p.page.locator('[data-section="advanced"] input[role="switch"]').first().waitFor()],
  ]) {
    await p.deliver("open-section", section);
    await p.page.locator(`[data-section="${section}"]`).waitFor();
    await ready();
    texts[section] = await p.page.locator("main").innerText();
  }
  await p.close();
  return texts;
}

// The places that speak of where things are kept: what each says in each language on Linux and on
// Windows (Home's texts are not translated and show in English).
const PRIVACY_TEXTS = {
  en: {
    linux: { home: ["History is stored on this computer.", "Speech recognition runs on this computer."], history: ["Kept on this computer."], advanced: ["Usage counts on this computer", "Stays on this computer."] },
    windows: { home: ["History is stored on this PC.", "Speech recognition runs on this PC."], history: ["Kept on this PC."], advanced: ["Usage counts on this PC", "Stays on this PC."] },
  },
  de: {
    linux: { home: ["History is stored on this computer."], history: ["Auf diesem Computer gespeichert."], advanced: ["Nutzungszähler auf diesem Computer", "Bleibt auf diesem Computer."] },
    windows: { home: ["History is stored on this PC."], history: ["Auf diesem PC gespeichert."], advanced: ["Nutzungszähler auf diesem PC", "Bleibt auf diesem PC."] },
  },
};

for (const [language, platforms] of Object.entries(PRIVACY_TEXTS))
  for (const [platform, expected] of Object.entries(platforms))
    test(`${platform}, ${language}: Home, History and Advanced say where things are kept as ${platform} names it`, async () => {
      const texts = await privacyTexts(platform, language);
      for (const [where, lines] of Object.entries(expected)) for (const line of lines) assert.ok(texts[where].includes(line), `${where}: "${line}" in\n${texts[where]}`);
      if (platform === "linux")
        for (const [where, text] of Object.entries(texts)) assert.doesNotMatch(text, /\bPC\b/, `${where} speaks of a PC`);
    });

// The Phrases page's text, the typed expander's among it, on Linux in the language `code`.
async function typedExpanderText(code) {
  const p = await harness.open("/", {
    os: os("linux"),
    answers: mainAnswers({ get_app_settings: { ...MAIN_SETTINGS, app_language: code }, get_phrases: [], get_field_commands: { next: ["next field"], previous: ["previous field"] } }),
    viewport: { width: 1100, height: 800 },
  });
  try {
    await p.page.waitForFunction((c) => document.documentElement.lang === c, code);
    await p.page.locator('[data-section="home"]').waitFor();
    await p.page.getByRole("navigation", { name: /./ }).first().getByRole("button", { name: locale(code).sidebar.phrases, exact: true }).click();
    await p.page.getByText("Typed text expander (", { exact: false }).first().waitFor();
    return (await p.page.locator("main").innerText()).replace(/[\u2066-\u2069]/g, "");
  } finally {
    await p.close();
  }
}

// This build has the typed expander on X11 and on in the default settings: on Linux its text says
// so in every language the page speaks. The Phrases page is not translated; every language shows
// its English text.
test("on Linux the typed expander's text says what this build does, in every language", async () => {
  const linux = locale("en").phrases.settings.typedExpander.description_linux;
  assert.match(linux, /works in X11 sessions, not under Wayland/);
  assert.match(linux, /On by default — it watches your keyboard/);
  for (const code of readdirSync(localesDir)) {
    const text = await typedExpanderText(code);
    assert.ok(text.includes(linux), `${code}: the page shows the Linux text`);
    assert.doesNotMatch(text, /Off by default — it watches your keyboard|Windows only/, code);
  }
});
