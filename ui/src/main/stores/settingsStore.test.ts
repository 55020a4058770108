import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../bindings";
import { isolate } from "../../outsideText";
import { deferred, installFakeBridge, refusal, type FakeBridge } from "../testBridge";
import { notify } from "../toasts";
import { SettingsStore, type SavedSettingKey } from "./settingsStore";

const SETTINGS = {
  bindings: { transcribe: { id: "transcribe", name: "", description: "", default_binding: "ctrl+space", current_binding: "" } },
  push_to_talk: false,
  audio_feedback: true,
  selected_microphone: "USB Mic",
  model_unload_timeout: "never",
} as unknown as AppSettings;

let bridge: FakeBridge;
let store: SettingsStore;

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  bridge = installFakeBridge({
    get_app_settings: SETTINGS,
    get_default_settings: { ...SETTINGS, push_to_talk: true },
    check_custom_sounds: { start: true, stop: false },
  });
  store = new SettingsStore();
  await store.initialize();
});
afterEach(() => store.dispose());

const settings = () => store.getSnapshot().settings!;

describe("reading", () => {
  it("fills the device choices and stops loading; a failed first read leaves no settings", async () => {
    expect(store.getSnapshot().isLoading).toBe(false);
    expect([settings().selected_output_device, settings().clamshell_microphone, settings().always_on_microphone]).toEqual(["Default", "Default", false]);
    expect(store.getSnapshot().customSounds).toEqual({ start: true, stop: false });
    bridge.answers.get_app_settings = refusal("broken");
    const fresh = new SettingsStore();
    await fresh.initialize();
    expect([fresh.getSnapshot().settings, fresh.getSnapshot().isLoading]).toEqual([null, false]);
  });

  it("reads the whole record again on every model-state-changed event", async () => {
    bridge.answers.get_app_settings = { ...SETTINGS, push_to_talk: true };
    bridge.deliver("model-state-changed", { event_type: "loading_completed" });
    await vi.waitFor(() => expect(settings().push_to_talk).toBe(true));
  });
});

describe("updateSetting", () => {
  it.each([
    ["selected_microphone", "Default", "set_selected_microphone", { deviceName: "default" }],
    ["selected_microphone", null, "set_selected_microphone", { deviceName: "default" }],
    ["selected_output_device", "Default", "set_selected_output_device", { deviceName: "default" }],
    ["clamshell_microphone", "Default", "set_clamshell_microphone", { deviceName: "default" }],
    ["clamshell_microphone", null, "set_clamshell_microphone", { deviceName: null }],
    ["selected_microphone", "Headset", "set_selected_microphone", { deviceName: "Headset" }],
    ["push_to_talk", true, "change_ptt_setting", { enabled: true }],
    ["history_limit", 100, "update_history_limit", { limit: 100 }],
  ])("%s = %j calls %s with %j", async (key, value, command, args) => {
    bridge.answers[command] = null;
    await store.updateSetting(key as SavedSettingKey, value as never);
    expect(bridge.called(command).map((c) => c.args)).toEqual([args]);
  });

  it("shows the new value at once, marks the key busy while the command runs, and keeps it when accepted", async () => {
    const answer = deferred<null>();
    bridge.answers.change_ptt_setting = () => answer.promise;
    const pending = store.updateSetting("push_to_talk", true);
    expect([settings().push_to_talk, store.isUpdating("push_to_talk"), store.isUpdating("audio_feedback")]).toEqual([true, true, false]);
    answer.resolve(null);
    await pending;
    expect([settings().push_to_talk, store.isUpdating("push_to_talk")]).toEqual([true, false]);
  });

  it("puts back only the refused key's old value, keeping other changes made meanwhile", async () => {
    const answer = deferred<unknown>();
    bridge.answers.set_selected_microphone = () => answer.promise;
    bridge.answers.change_audio_feedback_setting = null;
    const pending = store.updateSetting("selected_microphone", "Headset");
    await store.updateSetting("audio_feedback", false);
    answer.resolve(refusal("no such device"));
    await pending;
    expect([settings().selected_microphone, settings().audio_feedback, store.isUpdating("selected_microphone")]).toEqual(["USB Mic", false, false]);
    expect(console.error).toHaveBeenCalledWith("Failed to update setting selected_microphone:", "no such device");
  });

  it.each([
    ["a setting saved by a command of its own", "model_unload_timeout", "never"],
    ["a key that is no setting", "no_such_setting", undefined],
  ])("%s turns back to its old value and says it was not saved", async (_, key, old) => {
    const shown = vi.spyOn(notify, "error");
    const sent = bridge.calls.length;
    await store.updateSetting(key as SavedSettingKey, "min5" as never);
    expect([(settings() as Record<string, unknown>)[key], store.isUpdating(key), bridge.calls.length]).toEqual([old, false, sent]);
    const why = `No command saves the setting ${key}`;
    expect(shown).toHaveBeenCalledWith(expect.objectContaining({ description: isolate(why) }));
    expect(console.error).toHaveBeenCalledWith(`Failed to update setting ${key}:`, why);
  });

  it("resets to the default only once the defaults are known", async () => {
    bridge.answers.change_ptt_setting = null;
    await store.resetSetting("push_to_talk");
    expect(bridge.called("change_ptt_setting").map((c) => c.args)).toEqual([{ enabled: true }]);
    bridge.answers.get_default_settings = refusal("not yet");
    const fresh = new SettingsStore();
    await fresh.refreshSettings();
    await fresh.resetSetting("push_to_talk");
    expect(bridge.called("change_ptt_setting")).toHaveLength(1);
  });
});

describe("bindings", () => {
  it("a refused shortcut brings back the empty one and reaches the caller", async () => {
    bridge.answers.change_binding = { success: false, binding: null, error: "" };
    await expect(store.updateBinding("transcribe", "ctrl+k")).rejects.toThrow("Failed to update binding");
    expect([settings().bindings.transcribe.current_binding, store.isUpdating("binding_transcribe")]).toEqual(["", false]);
  });

  it("a reset the settings file cannot keep shows the stored shortcut and tells the user why", async () => {
    const shown = vi.spyOn(notify, "error");
    bridge.answers.reset_binding = { success: false, binding: null, error: "Failed to save settings: Read-only file system" };
    await store.resetBinding("transcribe");
    expect([settings().bindings.transcribe.current_binding, store.isUpdating("binding_transcribe")]).toEqual(["", false]);
    expect(shown).toHaveBeenCalledWith(expect.objectContaining({ description: isolate("Failed to save settings: Read-only file system") }));
  });
});

describe("devices", () => {
  it.each([
    [[{ index: "0", name: "default", is_default: false }, { index: "1", name: "USB Mic", is_default: true }], ["Default", "USB Mic"]],
    [refusal("no pulse"), ["Default"]],
  ])("lists %j as %j", async (answer, names) => {
    bridge.answers.get_available_microphones = answer;
    await store.refreshAudioDevices();
    expect(store.getSnapshot().audioDevices.map((d) => d.name)).toEqual(names);
  });
});
