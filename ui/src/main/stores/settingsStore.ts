// The main window's one copy of the user's settings: pages read it through useSettings and change
// it with updateSetting, which shows the new value at once and, when the native side refuses it or
// cannot save it, puts the stored one back and tells the user why. A value shown is always the one
// stored or one being stored: a reload of the settings (the native side answers the record the
// file holds, while changes may still wait to be written) leaves every change that has not been
// answered as it is shown, and so does a reload asked before a change's answer came.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { commands, type AppSettings, type AudioDevice, type Result, type ShortcutBinding } from "../../bindings";
import { i18n } from "../../i18n";
import { isolate } from "../../outsideText";
import { listen } from "../../shell";
import { notify } from "../toasts";
import { errorText } from "./call";
import { ExternalStore } from "./externalStore";

type SettingKey = keyof AppSettings & string;
type Commands = typeof commands;

// The commands that take one value of type V and answer a result record.
type SaveCommand<V> = {
  [C in keyof Commands]: Parameters<Commands[C]> extends [infer P]
    ? [V] extends [P]
      ? ReturnType<Commands[C]> extends Promise<Result<unknown, string>>
        ? C
        : never
      : never
    : never;
}[keyof Commands];

// Every setting names the command that saves it, or null when no control saves it through
// updateSetting: a new setting without its line here, or a line naming a command that does not
// take the setting's value, does not build.
type SettingCommands = { readonly [K in SettingKey]: SaveCommand<NonNullable<AppSettings[K]>> | null };

export const SETTING_COMMANDS = {
  always_on_microphone: "updateMicrophoneMode",
  audio_feedback: "changeAudioFeedbackSetting",
  audio_feedback_volume: "changeAudioFeedbackVolumeSetting",
  sound_theme: "changeSoundThemeSetting",
  start_hidden: "changeStartHiddenSetting",
  autostart_enabled: "changeAutostartSetting",
  update_checks_enabled: "changeUpdateChecksSetting",
  show_whats_new_on_update: "changeShowWhatsNewOnUpdateSetting",
  whats_new_last_seen_version: "changeWhatsNewLastSeenVersionSetting",
  push_to_talk: "changePttSetting",
  selected_microphone: "setSelectedMicrophone",
  clamshell_microphone: "setClamshellMicrophone",
  selected_output_device: "setSelectedOutputDevice",
  recording_retention_period: "updateRecordingRetentionPeriod",
  translate_to_english: "changeTranslateToEnglishSetting",
  selected_language: "changeSelectedLanguageSetting",
  overlay_position: "changeOverlayPositionSetting",
  debug_mode: "changeDebugModeSetting",
  custom_words: "updateCustomWords",
  word_correction_threshold: "changeWordCorrectionThresholdSetting",
  paste_delay_ms: "changePasteDelayMsSetting",
  paste_method: "changePasteMethodSetting",
  typing_tool: "changeTypingToolSetting",
  external_script_path: "changeExternalScriptPathSetting",
  clipboard_handling: "changeClipboardHandlingSetting",
  auto_submit: "changeAutoSubmitSetting",
  auto_submit_key: "changeAutoSubmitKeySetting",
  history_limit: "updateHistoryLimit",
  post_process_enabled: "changePostProcessEnabledSetting",
  post_process_selected_prompt_id: "setPostProcessSelectedPrompt",
  mute_while_recording: "changeMuteWhileRecordingSetting",
  append_trailing_space: "changeAppendTrailingSpaceSetting",
  log_level: "setLogLevel",
  log_content: "changeLogContentSetting",
  app_language: "changeAppLanguageSetting",
  experimental_enabled: "changeExperimentalEnabledSetting",
  lazy_stream_close: "changeLazyStreamCloseSetting",
  overlay_style: "changeOverlayStyleSetting",
  vad_enabled: "changeVadEnabledSetting",
  show_tray_icon: "changeShowTrayIconSetting",
  transcribe_accelerator: "changeTranscribeAcceleratorSetting",
  ort_accelerator: "changeOrtAcceleratorSetting",
  transcribe_gpu_device: "changeTranscribeGpuDevice",
  extra_recording_buffer_ms: "changeExtraRecordingBufferSetting",
  selection_review_enabled: "changeSelectionReviewEnabledSetting",
  experimental_typed_expander: "changeTypedExpanderSetting",
  typed_expander_sound: "changeTypedExpanderSoundSetting",
  review_instant_apply: "setReviewInstantApply",
  field_auto_jump: "changeFieldAutoJumpSetting",
  live_typing: "changeLiveTypingSetting",
  stream_latency: "changeStreamLatencySetting",
  field_stream_throttle_ms: "changeFieldStreamThrottleSetting",
  field_stream_char_delay_ms: "changeFieldStreamCharDelaySetting",
  punctuation_mode: "changePunctuationModeSetting",
  voice_layout_commands: "changeVoiceLayoutCommandsSetting",
  usage_counts_enabled: "changeUsageCountsSetting",
  // Not changed through updateSetting: saved by commands of their own (the shortcuts, the model and
  // its unload time, the post-processing providers, the cleanup and dictionary pages, the field
  // commands) or not changed by the pages at all.
  settings_schema_version: null,
  bindings: null,
  selected_model: null,
  onboarding_completed: null,
  model_unload_timeout: null,
  experimental_field_streaming: null,
  post_process_provider_id: null,
  post_process_providers: null,
  post_process_api_keys: null,
  post_process_models: null,
  post_process_prompts: null,
  keyboard_implementation: null,
  custom_filler_words: null,
  local_llm_model_path: null,
  enabled_dictionary_packs: null,
  task_models: null,
  transform_reasoning: null,
  cleanup_writing_mode: null,
  cleanup_muted_rules: null,
  field_next_commands: null,
  field_previous_commands: null,
} as const satisfies SettingCommands;

// The settings a control may change through updateSetting: those with a command.
export type SavedSettingKey = { [K in SettingKey]: (typeof SETTING_COMMANDS)[K] extends null ? never : K }[SettingKey];

// Saves one setting through its command: null when it is stored, else why it is not.
async function saveSetting(key: string, value: unknown): Promise<string | null> {
  const name: keyof Commands | null = Object.hasOwn(SETTING_COMMANDS, key) ? SETTING_COMMANDS[key as SettingKey] : null;
  if (name === null) return `No command saves the setting ${key}`;
  const save = commands[name] as (value: unknown) => Promise<Result<unknown, string>>;
  try {
    const r = await save(commandValue(key, value));
    return r.status === "error" ? String(r.error) : null;
  } catch (error) {
    return errorText(error);
  }
}

// Devices the native side names "Default" in its own way; the selectors' first row.
export const DEFAULT_DEVICE: AudioDevice = { index: "default", choice: "default", name: "Default", is_default: true, selected: false };

const DEVICE_KEYS_DEFAULTING_NULL = new Set(["selected_microphone", "selected_output_device"]);

// The value as the key's command wants it: the "Default" row (and no choice) is "default".
export function commandValue(key: string, value: unknown): unknown {
  if (DEVICE_KEYS_DEFAULTING_NULL.has(key) && (value === "Default" || value === null || value === undefined)) return "default";
  if (key === "clamshell_microphone" && value === "Default") return "default";
  return value;
}

// The device list's entry of a stored device choice (none: the system default): the entry that
// stores that choice, else the one the native side marked as what the choice stands for now (a
// choice stored in an older form, or a device that is not there: the "Default" entry).
export function chosenEntry(stored: string | null | undefined, devices: AudioDevice[]): AudioDevice | undefined {
  const wanted = !stored || stored === "Default" ? "default" : stored;
  return devices.find((d) => d.choice === wanted) ?? devices.find((d) => d.selected);
}

export function withDefaultDevice(devices: AudioDevice[]): AudioDevice[] {
  const isDefault = (d: AudioDevice) => d.choice === "default" || d.name === "Default" || d.name === "default";
  const listed = devices.find(isDefault);
  return [{ ...DEFAULT_DEVICE, selected: listed?.selected ?? false }, ...devices.filter((d) => !isDefault(d))];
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

// The changes asked for and not yet answered, key by key ("binding:<id>" for a shortcut), and when
// each key's last change was answered, in one count of events: a reload asked at count n knows
// nothing of a change answered after n.
class PendingChanges {
  private count = 0;
  private readonly newest = new Map<string, number>();
  private readonly flying = new Map<string, number>();
  private readonly answeredAt = new Map<string, number>();

  now(): number {
    return this.count;
  }

  begin(key: string): number {
    const token = ++this.count;
    this.newest.set(key, token);
    this.flying.set(key, (this.flying.get(key) ?? 0) + 1);
    return token;
  }

  // Whether the answered change was the key's newest one.
  end(key: string, token: number): boolean {
    const left = (this.flying.get(key) ?? 1) - 1;
    if (left > 0) this.flying.set(key, left);
    else this.flying.delete(key);
    this.answeredAt.set(key, ++this.count);
    return this.newest.get(key) === token;
  }

  inFlight(key: string): boolean {
    return this.flying.has(key);
  }

  answeredSince(key: string, askedAt: number): boolean {
    return (this.answeredAt.get(key) ?? 0) > askedAt;
  }
}

const bindingChange = (id: string) => `binding:${id}`;

export class SettingsStore extends ExternalStore<SettingsState> {
  private initializing: Promise<void> | null = null;
  private unlisten: (() => void) | null = null;
  private readonly pending = new PendingChanges();
  // What the settings file holds, as far as the page knows: the last reload, with every change
  // answered as stored since.
  private stored: AppSettings | null = null;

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
    const askedAt = this.pending.now();
    try {
      const r = await commands.getAppSettings();
      if (r.status === "ok") {
        const s = r.data;
        const read: AppSettings = {
          ...s,
          always_on_microphone: s.always_on_microphone ?? false,
          selected_microphone: s.selected_microphone ?? "Default",
          clamshell_microphone: s.clamshell_microphone ?? "Default",
          selected_output_device: s.selected_output_device ?? "Default",
        };
        // The record is as new as the question: a change answered since then knows better, and a
        // change in flight is shown as it is being stored.
        this.stored = this.merged(read, this.stored, (key) => this.pending.answeredSince(key, askedAt));
        const shown = (key: string) => this.pending.inFlight(key) || this.pending.answeredSince(key, askedAt);
        this.set({ settings: this.merged(read, this.state.settings, shown), isLoading: false });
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

  // The record read, with the keys for which `kept` knows better taken from it.
  private merged(read: AppSettings, kept: AppSettings | null, keep: (key: string) => boolean): AppSettings {
    if (!kept) return read;
    const out: Record<string, unknown> = { ...read };
    for (const key of Object.keys(kept)) if (keep(key)) out[key] = (kept as Record<string, unknown>)[key];
    const bindings = { ...read.bindings };
    for (const [id, binding] of Object.entries(kept.bindings ?? {})) if (keep(bindingChange(id))) bindings[id] = binding;
    out.bindings = bindings;
    return out as AppSettings;
  }

  getSetting<K extends SettingKey>(key: K): AppSettings[K] | undefined {
    return this.state.settings?.[key];
  }

  async updateSetting<K extends SavedSettingKey>(key: K, value: AppSettings[K]): Promise<void> {
    const before = this.state.settings;
    const previous = before?.[key];
    const token = this.pending.begin(key);
    this.mark(key, true);
    if (before) this.set({ settings: { ...before, [key]: value } });
    let failure: string | null = null;
    try {
      failure = await saveSetting(key, value);
    } finally {
      const newest = this.pending.end(key, token);
      if (failure === null && this.stored) this.stored = { ...this.stored, [key]: value };
      // A newer change of the key is shown until its own answer; otherwise the key shows what is
      // stored now: this value, or on a refusal the one the file kept.
      const now = this.state.settings;
      if (newest && now) {
        const kept = this.stored ? this.stored[key] : previous;
        this.set({ settings: { ...now, [key]: failure === null ? value : kept } });
      }
      this.mark(key, false);
    }
    if (failure !== null) {
      console.error(`Failed to update setting ${key}:`, failure);
      notify.error({ title: i18n.t("errors.settingNotSaved"), description: isolate(failure) });
    }
  }

  async resetSetting<K extends SavedSettingKey>(key: K): Promise<void> {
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
    const token = this.pending.begin(bindingChange(id));
    this.setBindingText(id, binding);
    let failure: string | null = null;
    try {
      try {
        const r = await commands.changeBinding(id, binding);
        if (r.status === "error") failure = r.error;
        else if (!r.data.success) failure = r.data.error || "Failed to update binding";
      } catch (error) {
        failure = errorText(error);
      }
    } finally {
      const newest = this.pending.end(bindingChange(id), token);
      const stored = this.stored?.bindings?.[id];
      if (failure === null && this.stored && stored)
        this.stored = { ...this.stored, bindings: { ...this.stored.bindings, [id]: { ...stored, current_binding: binding } } };
      const shown = failure === null ? binding : (stored?.current_binding ?? previous);
      if (newest && shown !== undefined) this.setBindingText(id, shown);
      this.mark(busyKey, false);
    }
    if (failure !== null) {
      console.error(`Failed to update binding ${id}:`, failure);
      throw new Error(failure);
    }
  }

  // The recorder shows the stored shortcut again either way; a reset that did not take (refused, or
  // not saved) is told to the user.
  async resetBinding(id: string): Promise<void> {
    const busyKey = `binding_${id}`;
    this.mark(busyKey, true);
    try {
      const r = await commands.resetBinding(id);
      if (r.status === "error") throw r.error;
      await this.refreshSettings();
      if (!r.data.success) throw r.data.error || "Failed to reset binding";
    } catch (error) {
      console.error(`Failed to reset binding ${id}:`, error);
      notify.error({ title: i18n.t("errors.settingNotSaved"), description: isolate(errorText(error)) });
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
