// The main window's pages one at a time, without the window's shell: builds the preview entry of
// ui/tests/pagePreview beside the pages into a temporary folder and opens it through the harness.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const uiDir = resolve(process.env.VEMTRA_UI_DIR ?? join(here, "../../../ui"));

export async function startPreview() {
  const out = await mkdtemp(join(tmpdir(), "vemtra-page-preview-"));
  const { build } = await import(pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href);
  await build({
    root: uiDir,
    configFile: join(uiDir, "vite.config.ts"),
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, manifest: false, rolldownOptions: { input: { preview: join(uiDir, "tests/pagePreview/index.html") } } },
  });
  process.env.VEMTRA_UI_DIST = out;
  const harnessModule = await import("./harness.mjs");
  const harness = await harnessModule.startHarness();
  return {
    harness,
    open: (page, options = {}, query = "") => harnessModule.openPage(harness, `/tests/pagePreview/index.html?page=${page}${query}`, options),
    async close() {
      await harness.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}

export const BINDINGS = {
  transcribe: { id: "transcribe", name: "Transcribe", description: "Record", default_binding: "ctrl+space", current_binding: "ctrl+space" },
  cancel: { id: "cancel", name: "Cancel", description: "Cancel", default_binding: "escape", current_binding: "escape" },
};

export const SETTINGS = {
  bindings: BINDINGS,
  push_to_talk: false,
  audio_feedback: false,
  app_language: "",
  selected_microphone: "Default",
  debug_mode: true,
  log_level: "info",
  history_limit: 5,
  experimental_enabled: false,
  keyboard_implementation: "shell",
};

// The answers every page needs for the settings store to load.
export function baseAnswers(settings = {}) {
  const s = { ...SETTINGS, ...settings };
  return {
    get_app_settings: s,
    get_default_settings: SETTINGS,
    get_available_microphones: [{ index: "1", choice: "USB Mic (usbmic)", name: "USB Mic", is_default: false, selected: false }],
    get_microphone_substitute: null,
    get_voice_activity_problem: null,
    get_available_output_devices: [],
    check_custom_sounds: { start: false, stop: false },
    cloud_post_process_supported: false,
    ai_chat_supported: false,
  };
}
