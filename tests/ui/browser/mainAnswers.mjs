// Scripted native answers for the main window's page: a user who finished onboarding, one installed
// model, an empty phrase library and history. Tests override single answers.
export const MAIN_SETTINGS = {
  bindings: { transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" } },
  push_to_talk: false,
  audio_feedback: false,
  app_language: "",
  onboarding_completed: true,
  selected_microphone: "USB Mic",
  debug_mode: false,
  history_limit: 5,
  usage_counts_enabled: true,
  // As a fresh record holds it: the program's own version, so no release note is new.
  show_whats_new_on_update: true,
  whats_new_last_seen_version: "0.9.3",
};

const MODEL = {
  id: "small",
  name: "Whisper Small",
  description: "",
  filename: "ggml-small.bin",
  source: "Local",
  size_mb: 465,
  is_downloaded: true,
  is_downloading: false,
  partial_size: 0,
  is_directory: false,
  engine_type: "TranscribeCpp",
  accuracy_score: 0.6,
  speed_score: 0.7,
  supports_translation: true,
  is_recommended: false,
  supported_languages: ["en", "de"],
  supports_language_selection: true,
  is_custom: false,
  is_bundled: false,
  supports_streaming: false,
  supports_language_detection: true,
  is_runnable: true,
};

export function mainAnswers(over = {}) {
  return {
    get_app_settings: MAIN_SETTINGS,
    get_default_settings: MAIN_SETTINGS,
    check_custom_sounds: { start: false, stop: false },
    get_available_models: [MODEL],
    get_current_model: "small",
    get_model_info: MODEL,
    set_active_model: null,
    get_transcription_model_status: null,
    get_default_model_status: { installed: false, shipped: false, downloading: false, downloaded_bytes: 0, total_bytes: 0, source_host: "huggingface.co" },
    get_windows_microphone_permission_status: { supported: false, overall_access: "unknown", device_access: "unknown", app_access: "unknown", desktop_app_access: "unknown" },
    get_available_microphones: [
      { index: "0", choice: "USB Mic (usbmic)", name: "USB Mic", is_default: true, selected: true },
      { index: "1", choice: "Headset (headset)", name: "Headset", is_default: false, selected: false },
    ],
    get_available_output_devices: [{ index: "0", choice: "Speakers (speakers)", name: "Speakers", is_default: true, selected: false }],
    ai_chat_supported: false,
    cloud_post_process_supported: false,
    initialize_keysim: null,
    initialize_shortcuts: null,
    check_always_on_microphone: null,
    get_phrases: [],
    get_history_entries: { entries: [], has_more: false },
    get_usage_summary: { enabled: true, today: "2026-12-17", window_start: "2026-12-11", words_dictated: 0, dictations: 0, phrases_inserted: 0, days: [], counting_since: "2026-12-01", first_recorded_day: null },
    get_phrase_usage: [],
    "plugin:app|version": "0.9.3",
    ...over,
  };
}

// The settings answer with more shortcut bindings: {id: current binding}.
export function settingsWithBindings(current) {
  const bindings = { ...MAIN_SETTINGS.bindings };
  for (const [id, b] of Object.entries(current)) bindings[id] = { id, name: id, description: "", default_binding: b, current_binding: b };
  return { ...MAIN_SETTINGS, bindings };
}

// The answers a shortcut recorder needs to record a new combination.
export const RECORDING_ANSWERS = { suspend_binding: null, resume_binding: null, change_binding: { success: true, binding: null, error: null } };

// Records `keys` (a Playwright key press) with the recorder of the row `title` whose button shows
// `shown`, and gives the `change_binding` calls it sent.
export async function recordShortcut(p, title, shown, keys) {
  const button = p.page.getByRole("button", { name: shown, exact: true });
  const row = p.page.locator("div", { has: p.page.getByRole("heading", { name: title, exact: true }) }).filter({ has: button }).last();
  await row.getByRole("button", { name: shown, exact: true }).click();
  await p.page.getByText("Press keys...").waitFor();
  await p.page.keyboard.press(keys);
  await p.page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === "change_binding"));
  return (await p.calls()).filter((c) => c.command === "change_binding").map((c) => c.args);
}

// The main window's page at Home in a viewport of the full layout, `over` replacing single answers.
export async function openHome(harness, over = {}) {
  const p = await harness.open("/", { answers: mainAnswers(over), viewport: { width: 1100, height: 760 } });
  await p.page.locator('[data-section="home"]').waitFor();
  return p;
}

// Clicks the button named `name`, waits until the page shows `shown` (a locator) and gives the
// window calls made in between.
export async function windowCallsOfClick(p, name, shown) {
  const mark = (await p.calls()).length;
  await p.page.getByRole("button", { name }).click();
  await shown.waitFor();
  return p.windowCalls(mark);
}

// The window calls the page makes to take each layout (full window, compact bar, mini bar).
export const LAYOUT_CALLS = {
  full: [
    ["set_always_on_top", { value: false }],
    ["set_resizable", { value: true }],
    ["set_min_size", { width: 640, height: 520 }],
    ["set_size", { width: 860, height: 640 }],
  ],
  bar: [
    ["set_min_size", { width: 300, height: 40 }],
    ["set_resizable", { value: false }],
    ["set_size", { width: 372, height: 44 }],
    ["set_always_on_top", { value: true }],
  ],
  mini: [
    ["set_min_size", { width: 124, height: 40 }],
    ["set_resizable", { value: false }],
    ["set_size", { width: 124, height: 40 }],
    ["set_always_on_top", { value: true }],
  ],
};

export { MODEL };
