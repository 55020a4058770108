import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../bindings";
import { isolate } from "../../outsideText";
import { deferred, flush, installFakeBridge, refusal, type FakeBridge } from "../testBridge";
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

// The native side as it works: the settings file; changes written one at a time in the order they
// were asked, each answered once written (or refused); get_app_settings answering the file as it
// stands when asked, its answer reaching the page when the test lets it.
function nativeSide(file: Record<string, unknown>, commandsByKey: Record<string, [string, string]>) {
  const lane: { key: string; value: unknown; answer: (r: unknown) => void }[] = [];
  const reads: { snapshot: Record<string, unknown>; answer: (r: unknown) => void }[] = [];
  for (const [key, [command, arg]] of Object.entries(commandsByKey))
    bridge.answers[command] = (args: Record<string, unknown>) => new Promise((answer) => lane.push({ key, value: args[arg], answer }));
  return {
    lane,
    holdReads() {
      bridge.answers.get_app_settings = () => new Promise((answer) => reads.push({ snapshot: { ...file }, answer }));
    },
    // Lets the page have the oldest read held back: the file as it stood when asked.
    answerRead() {
      const read = reads.shift()!;
      read.answer(read.snapshot);
    },
    // Writes the first change in line (or refuses it) and answers it.
    async writeNext(refused?: string) {
      const change = lane.shift()!;
      if (refused === undefined) file[change.key] = change.value;
      change.answer(refused === undefined ? null : refusal(refused));
      await flush();
    },
  };
}

describe("a reload while changes wait to be written", () => {
  const SWITCHES: Record<string, [string, string]> = {
    push_to_talk: ["change_ptt_setting", "enabled"],
    audio_feedback: ["change_audio_feedback_setting", "enabled"],
    start_hidden: ["change_start_hidden_setting", "enabled"],
    debug_mode: ["change_debug_mode_setting", "enabled"],
  };
  const keys = Object.keys(SWITCHES) as SavedSettingKey[];
  const shown = () => keys.map((k) => (settings() as Record<string, unknown>)[k]);

  // Every key shows what the file holds or a value in line to be written.
  const expectShownStoredOrBeingStored = (file: Record<string, unknown>, lane: { key: string; value: unknown }[]) => {
    for (const k of keys) {
      const value = (settings() as Record<string, unknown>)[k];
      const allowed = [file[k], ...lane.filter((c) => c.key === k).map((c) => c.value)];
      expect(allowed, `${k} shows ${String(value)}`).toContainEqual(value);
    }
  };

  it("never shows a switch other than as stored or being stored, and each ends as the file holds it", async () => {
    const file: Record<string, unknown> = { ...SETTINGS, start_hidden: false, debug_mode: false };
    bridge.answers.get_app_settings = () => ({ ...file });
    const native = nativeSide(file, SWITCHES);
    await store.refreshSettings();
    const flips = keys.map((k) => store.updateSetting(k, !file[k] as never));
    await flush();
    expect(native.lane.map((c) => c.key)).toEqual(keys);
    for (let i = 0; i < keys.length; ++i) {
      // A model event reloads the settings while the changes wait in line.
      bridge.deliver("model-state-changed", { event_type: "loading_completed" });
      await flush();
      expect(shown()).toEqual(keys.map((k, j) => (j < i ? file[k] : !file[k])));
      expectShownStoredOrBeingStored(file, native.lane);
      await native.writeNext(i === 2 ? "Failed to save settings: No space left on device" : undefined);
      expectShownStoredOrBeingStored(file, native.lane);
    }
    await Promise.all(flips);
    bridge.deliver("model-state-changed", { event_type: "loading_completed" });
    await flush();
    expect(shown()).toEqual(keys.map((k) => file[k]));
    expect(file.start_hidden).toBe(false); // the refused one
  });

  it("a reload asked before a change's answer and received after it keeps the stored change", async () => {
    const file: Record<string, unknown> = { ...SETTINGS };
    const native = nativeSide(file, SWITCHES);
    native.holdReads();
    const flip = store.updateSetting("push_to_talk", true);
    const reload = store.refreshSettings(); // answered with the file before the write
    await flush();
    await native.writeNext();
    await flip;
    native.answerRead();
    await reload;
    expect([settings().push_to_talk, file.push_to_talk]).toEqual([true, true]);
  });

  it("a second change of a key shows until its own answer, and a refusal shows what the file kept", async () => {
    const file: Record<string, unknown> = { ...SETTINGS };
    bridge.answers.get_app_settings = () => ({ ...file });
    const native = nativeSide(file, SWITCHES);
    const first = store.updateSetting("push_to_talk", true);
    const second = store.updateSetting("push_to_talk", false);
    await flush();
    await native.writeNext("refused"); // the first
    expect(settings().push_to_talk).toBe(false);
    bridge.deliver("model-state-changed", { event_type: "loading_completed" });
    await flush();
    expect(settings().push_to_talk).toBe(false);
    await native.writeNext("refused"); // the second
    await Promise.all([first, second]);
    expect([settings().push_to_talk, file.push_to_talk]).toEqual([false, false]);

    const third = store.updateSetting("push_to_talk", true);
    const fourth = store.updateSetting("push_to_talk", false);
    await flush();
    await native.writeNext(); // stored true
    await native.writeNext("refused");
    await Promise.all([third, fourth]);
    expect([settings().push_to_talk, file.push_to_talk]).toEqual([true, true]);
  });

  it("a shortcut being changed keeps showing through a reload", async () => {
    const answer = deferred<unknown>();
    bridge.answers.change_binding = () => answer.promise;
    const change = store.updateBinding("transcribe", "ctrl+k");
    bridge.deliver("model-state-changed", { event_type: "loading_completed" });
    await flush();
    expect(settings().bindings.transcribe.current_binding).toBe("ctrl+k");
    answer.resolve({ success: true, binding: null, error: null });
    await change;
    expect(settings().bindings.transcribe.current_binding).toBe("ctrl+k");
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
