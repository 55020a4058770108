// The main window's one copy of the user's settings: pages read it through useSettings and change
// it with updateSetting, which shows the new value at once and, when the native side refuses it or
// cannot save it, puts the old one back and tells the user why.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { commands, type AppSettings, type AudioDevice, type ShortcutBinding } from "../../bindings";
import { i18n } from "../../i18n";
import { isolate } from "../../outsideText";
import { listen } from "../../shell";
import { notify } from "../toasts";
import { callCommand, errorText } from "./call";
import { ExternalStore } from "./externalStore";

type SettingKey = keyof AppSettings & string;

// Setting key → [command, argument key]. Every command answers a result record.
export const SETTING_COMMANDS: Record<string, readonly [string, string]> = {
  always_on_microphone: ["update_microphone_mode", "alwaysOn"],
  audio_feedback: ["change_audio_feedback_setting", "enabled"],
  audio_feedback_volume: ["change_audio_feedback_volume_setting", "volume"],
  sound_theme: ["change_sound_theme_setting", "theme"],
  start_hidden: ["change_start_hidden_setting", "enabled"],
  autostart_enabled: ["change_autostart_setting", "enabled"],
  update_checks_enabled: ["change_update_checks_setting", "enabled"],
  show_whats_new_on_update: ["change_show_whats_new_on_update_setting", "enabled"],
  whats_new_last_seen_version: ["change_whats_new_last_seen_version_setting", "version"],
  push_to_talk: ["change_ptt_setting", "enabled"],
  selected_microphone: ["set_selected_microphone", "deviceName"],
  clamshell_microphone: ["set_clamshell_microphone", "deviceName"],
  selected_output_device: ["set_selected_output_device", "deviceName"],
  recording_retention_period: ["update_recording_retention_period", "period"],
  translate_to_english: ["change_translate_to_english_setting", "enabled"],
  selected_language: ["change_selected_language_setting", "language"],
  overlay_position: ["change_overlay_position_setting", "position"],
  debug_mode: ["change_debug_mode_setting", "enabled"],
  custom_words: ["update_custom_words", "words"],
  word_correction_threshold: ["change_word_correction_threshold_setting", "threshold"],
  paste_delay_ms: ["change_paste_delay_ms_setting", "ms"],
  paste_method: ["change_paste_method_setting", "method"],
  typing_tool: ["change_typing_tool_setting", "tool"],
  external_script_path: ["change_external_script_path_setting", "path"],
  clipboard_handling: ["change_clipboard_handling_setting", "handling"],
  auto_submit: ["change_auto_submit_setting", "enabled"],
  auto_submit_key: ["change_auto_submit_key_setting", "key"],
  history_limit: ["update_history_limit", "limit"],
  post_process_enabled: ["change_post_process_enabled_setting", "enabled"],
  post_process_selected_prompt_id: ["set_post_process_selected_prompt", "id"],
  mute_while_recording: ["change_mute_while_recording_setting", "enabled"],
  append_trailing_space: ["change_append_trailing_space_setting", "enabled"],
  log_level: ["set_log_level", "level"],
  log_content: ["change_log_content_setting", "enabled"],
  app_language: ["change_app_language_setting", "language"],
  experimental_enabled: ["change_experimental_enabled_setting", "enabled"],
  lazy_stream_close: ["change_lazy_stream_close_setting", "enabled"],
  overlay_style: ["change_overlay_style_setting", "style"],
  vad_enabled: ["change_vad_enabled_setting", "enabled"],
  show_tray_icon: ["change_show_tray_icon_setting", "enabled"],
  transcribe_accelerator: ["change_transcribe_accelerator_setting", "accelerator"],
  ort_accelerator: ["change_ort_accelerator_setting", "accelerator"],
  transcribe_gpu_device: ["change_transcribe_gpu_device", "device"],
  extra_recording_buffer_ms: ["change_extra_recording_buffer_setting", "ms"],
  selection_review_enabled: ["change_selection_review_enabled_setting", "enabled"],
  experimental_typed_expander: ["change_typed_expander_setting", "enabled"],
  typed_expander_sound: ["change_typed_expander_sound_setting", "enabled"],
  review_instant_apply: ["set_review_instant_apply", "enabled"],
  field_auto_jump: ["change_field_auto_jump_setting", "enabled"],
  live_typing: ["change_live_typing_setting", "mode"],
  stream_latency: ["change_stream_latency_setting", "latency"],
  field_stream_throttle_ms: ["change_field_stream_throttle_setting", "ms"],
  field_stream_char_delay_ms: ["change_field_stream_char_delay_setting", "ms"],
  punctuation_mode: ["change_punctuation_mode_setting", "mode"],
  voice_layout_commands: ["change_voice_layout_commands_setting", "enabled"],
  usage_counts_enabled: ["change_usage_counts_setting", "enabled"],
};

// Devices the native side names "Default" in its own way; the selectors' first row.
export const DEFAULT_DEVICE: AudioDevice = { index: "default", name: "Default", is_default: true };

const DEVICE_KEYS_DEFAULTING_NULL = new Set(["selected_microphone", "selected_output_device"]);

// The value as the key's command wants it: the "Default" row (and no choice) is "default".
export function commandValue(key: string, value: unknown): unknown {
  if (DEVICE_KEYS_DEFAULTING_NULL.has(key) && (value === "Default" || value === null || value === undefined)) return "default";
  if (key === "clamshell_microphone" && value === "Default") return "default";
  return value;
}

export function withDefaultDevice(devices: AudioDevice[]): AudioDevice[] {
  return [DEFAULT_DEVICE, ...devices.filter((d) => d.name !== "Default" && d.name !== "default")];
}

export type SettingsState = {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  updating: Readonly<Record<string, boolean>>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: { start: boolean; stop: boolean };
};

const INITIAL: SettingsState = {
  settings: null,
  defaultSettings: null,
  isLoading: true,
  updating: {},
  audioDevices: [DEFAULT_DEVICE],
  outputDevices: [DEFAULT_DEVICE],
  customSounds: { start: false, stop: false },
};

export class SettingsStore extends ExternalStore<SettingsState> {
  private initializing: Promise<void> | null = null;
  private unlisten: (() => void) | null = null;

  constructor() {
    super(INITIAL);
    for (const name of ["updateSetting", "resetSetting", "getSetting", "updateBinding", "resetBinding", "refreshSettings", "refreshAudioDevices", "refreshOutputDevices", "playTestSound"] as const) {
      (this as Record<string, unknown>)[name] = (this[name] as (...a: unknown[]) => unknown).bind(this);
    }
  }

  private mark(key: string, busy: boolean) {
    const updating = { ...this.state.updating };
    if (busy) updating[key] = true;
    else delete updating[key];
    this.set({ updating });
  }

  isUpdating = (key: string) => this.state.updating[key] === true;

  initialize(): Promise<void> {
    this.initializing ??= (async () => {
      await Promise.all([this.loadDefaultSettings(), this.refreshSettings(), this.checkCustomSounds()]);
      const stop = await listen("model-state-changed", () => void this.refreshSettings());
      this.unlisten = stop;
    })();
    return this.initializing;
  }

  dispose() {
    this.unlisten?.();
    this.unlisten = null;
  }

  async refreshSettings(): Promise<void> {
    try {
      const r = await commands.getAppSettings();
      if (r.status === "ok") {
        const s = r.data;
        this.set({
          settings: {
            ...s,
            always_on_microphone: s.always_on_microphone ?? false,
            selected_microphone: s.selected_microphone ?? "Default",
            clamshell_microphone: s.clamshell_microphone ?? "Default",
            selected_output_device: s.selected_output_device ?? "Default",
          },
          isLoading: false,
        });
        return;
      }
      console.error("Failed to load settings:", r.error);
    } catch (error) {
      console.error("Failed to load settings:", error);
    }
    this.set({ isLoading: false });
  }

  async loadDefaultSettings(): Promise<void> {
    try {
      const r = await commands.getDefaultSettings();
      if (r.status === "ok") this.set({ defaultSettings: r.data });
      else console.error("Failed to load default settings:", r.error);
    } catch (error) {
      console.error("Failed to load default settings:", error);
    }
  }

  getSetting<K extends SettingKey>(key: K): AppSettings[K] | undefined {
    return this.state.settings?.[key];
  }

  async updateSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<void> {
    const before = this.state.settings;
    const previous = before?.[key];
    this.mark(key, true);
    if (before) this.set({ settings: { ...before, [key]: value } });
    try {
      const entry = SETTING_COMMANDS[key];
      if (!entry) {
        if (key !== "bindings" && key !== "selected_model") console.warn(`No handler for setting: ${key}`);
        return;
      }
      const [command, argument] = entry;
      let failure: string | null = null;
      try {
        const r = await callCommand(command, { [argument]: commandValue(key, value) });
        if (r.status === "error") failure = r.error;
      } catch (error) {
        failure = errorText(error);
      }
      if (failure !== null) {
        console.error(`Failed to update setting ${key}:`, failure);
        const now = this.state.settings;
        if (before && now) this.set({ settings: { ...now, [key]: previous } });
        notify.error({ title: i18n.t("errors.settingNotSaved"), description: isolate(failure) });
      }
    } finally {
      this.mark(key, false);
    }
  }

  async resetSetting<K extends SettingKey>(key: K): Promise<void> {
    const defaults = this.state.defaultSettings;
    if (!defaults || !(key in defaults) || defaults[key] === undefined) return;
    await this.updateSetting(key, defaults[key]);
  }

  private setBindingText(id: string, text: string) {
    const s = this.state.settings;
    const binding = s?.bindings?.[id];
    if (!s || !binding) return;
    const next: ShortcutBinding = { ...binding, current_binding: text };
    this.set({ settings: { ...s, bindings: { ...s.bindings, [id]: next } } });
  }

  // Fails with the refusal so that the shortcut recorders can show it.
  async updateBinding(id: string, binding: string): Promise<void> {
    const busyKey = `binding_${id}`;
    this.mark(busyKey, true);
    const previous = this.state.settings?.bindings?.[id]?.current_binding;
    this.setBindingText(id, binding);
    try {
      let failure: string | null = null;
      try {
        const r = await commands.changeBinding(id, binding);
        if (r.status === "error") failure = r.error;
        else if (!r.data.success) failure = r.data.error || "Failed to update binding";
      } catch (error) {
        failure = errorText(error);
      }
      if (failure !== null) {
        console.error(`Failed to update binding ${id}:`, failure);
        if (previous !== undefined) this.setBindingText(id, previous);
        throw new Error(failure);
      }
    } finally {
      this.mark(busyKey, false);
    }
  }

  async resetBinding(id: string): Promise<void> {
    const busyKey = `binding_${id}`;
    this.mark(busyKey, true);
    try {
      const r = await commands.resetBinding(id);
      if (r.status === "error") throw r.error;
      await this.refreshSettings();
    } catch (error) {
      console.error(`Failed to reset binding ${id}:`, error);
    } finally {
      this.mark(busyKey, false);
    }
  }

  private async refreshDevices(read: () => ReturnType<typeof commands.getAvailableMicrophones>, field: "audioDevices" | "outputDevices", what: string) {
    try {
      const r = await read();
      this.set({ [field]: r.status === "ok" ? withDefaultDevice(r.data) : [DEFAULT_DEVICE] });
    } catch (error) {
      console.error(`Failed to load ${what}:`, error);
      this.set({ [field]: [DEFAULT_DEVICE] });
    }
  }

  refreshAudioDevices() {
    return this.refreshDevices(() => commands.getAvailableMicrophones(), "audioDevices", "audio devices");
  }

  refreshOutputDevices() {
    return this.refreshDevices(() => commands.getAvailableOutputDevices(), "outputDevices", "output devices");
  }

  async playTestSound(kind: "start" | "stop") {
    try {
      await commands.playTestSound(kind);
    } catch (error) {
      console.error(`Failed to play test sound (${kind}):`, error);
    }
  }

  async checkCustomSounds() {
    try {
      const r = await commands.checkCustomSounds();
      this.set({ customSounds: { start: r.start, stop: r.stop } });
    } catch (error) {
      console.error("Failed to check custom sounds:", error);
    }
  }
}

export const settingsStore = new SettingsStore();

export type SettingsAccess = SettingsState & {
  isUpdating: (key: string) => boolean;
  audioFeedbackEnabled: boolean;
  store: SettingsStore;
  updateSetting: SettingsStore["updateSetting"];
  resetSetting: SettingsStore["resetSetting"];
  getSetting: SettingsStore["getSetting"];
  updateBinding: SettingsStore["updateBinding"];
  resetBinding: SettingsStore["resetBinding"];
  refreshSettings: SettingsStore["refreshSettings"];
  refreshAudioDevices: SettingsStore["refreshAudioDevices"];
  refreshOutputDevices: SettingsStore["refreshOutputDevices"];
  playTestSound: SettingsStore["playTestSound"];
};

// The pages' way to the settings; the first user that finds the store loading starts it.
export function useSettings(store: SettingsStore = settingsStore): SettingsAccess {
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  useEffect(() => {
    if (store.getSnapshot().isLoading) void store.initialize();
  }, [store]);
  return useMemo(
    () => ({
      ...state,
      isUpdating: (key: string) => state.updating[key] === true,
      audioFeedbackEnabled: state.settings?.audio_feedback ?? false,
      store,
      updateSetting: store.updateSetting,
      resetSetting: store.resetSetting,
      getSetting: store.getSetting,
      updateBinding: store.updateBinding,
      resetBinding: store.resetBinding,
      refreshSettings: store.refreshSettings,
      refreshAudioDevices: store.refreshAudioDevices,
      refreshOutputDevices: store.refreshOutputDevices,
      playTestSound: store.playTestSound,
    }),
    [state, store],
  );
}
