// The settings page's audio commands: device records, custom sounds, the test sound, the consent
// record and the microphone test.
#include "commands/audio.h"
#include "commands/mic_test.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"
#include "settings/settings.h"
#include "support/command_app.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using namespace corvane;
using commands::PermissionAccess;
using platform::FakeAudioHost;
using Level = common::log::Level;

struct Rig {
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<test_support::RecordingEmitter> emitter = std::make_shared<test_support::RecordingEmitter>();
    test_support::TempDir data;
    AppSettings settings = default_app_settings();
    AudioEnv env;

    Rig() {
        platform::FakeInputDevice mic;
        mic.handle = {"builtin", "Built-in Microphone"};
        platform::FakeInputDevice usb;
        usb.handle = {"usb", std::nullopt};
        host->set_input_devices({mic, usb});
        host->set_default_input("builtin");
        platform::FakeOutputDevice spk;
        spk.handle = {"spk", "Speakers"};
        platform::FakeOutputDevice hdmi;
        hdmi.handle = {"hdmi", std::nullopt};
        host->set_output_devices({spk, hdmi});
        host->set_default_output("spk");
        env.host = host;
        env.settings = [this] { return settings; };
        env.dirs.data_dir = data.path();
        env.dirs.resource_dir = test_support::source_dir();
        env.emitter = emitter;
        env.clock = clock;
    }
    bool wait_sleepers(int n) { return test_support::wait_for_sleepers(*clock, n); }
};

TEST(AudioCommands, DeviceListsStartWithTheDefaultEntry) {
    Rig rig;
    auto mics = commands::list_microphones(*rig.host, std::nullopt);
    ASSERT_TRUE(mics);
    EXPECT_EQ(common::dump_compact(ipc::encode(*mics)),
              R"x([{"index":"default","choice":"default","name":"Default","is_default":true,"selected":true},)x"
              R"x({"index":"0","choice":"Built-in Microphone (builtin)","name":"Built-in Microphone","is_default":false,"selected":false},)x"
              R"x({"index":"1","choice":"Unknown (usb)","name":"Unknown","is_default":false,"selected":false}])x");
    auto outputs = commands::list_output_devices(*rig.host, std::nullopt);
    ASSERT_TRUE(outputs);
    EXPECT_EQ(common::dump_compact(ipc::encode(*outputs)),
              R"x([{"index":"default","choice":"default","name":"Default","is_default":true,"selected":true},)x"
              R"x({"index":"0","choice":"Speakers (spk)","name":"Speakers","is_default":false,"selected":false},)x"
              R"x({"index":"1","choice":"Unknown (hdmi)","name":"Unknown","is_default":false,"selected":false}])x");

    rig.host->set_input_devices({});
    EXPECT_EQ(common::dump_compact(ipc::encode(*commands::list_microphones(*rig.host, std::nullopt))),
              R"x([{"index":"default","choice":"default","name":"Default","is_default":true,"selected":true}])x");
    rig.host->set_input_listing_error("server gone");
    rig.host->set_output_listing_error("server gone");
    EXPECT_EQ(commands::list_microphones(*rig.host, std::nullopt).error(), "Failed to list audio devices: server gone");
    EXPECT_EQ(commands::list_output_devices(*rig.host, std::nullopt).error(), "Failed to list output devices: server gone");
}

// An entry's choice names its device by the sound server's name, beside its description; the list
// marks the entry a stored choice stands for: in the form the list gives, in the forms stored
// before (the description alone, the listed name of a twin), or the system default when the chosen
// device is not there.
TEST(AudioCommands, TheListMarksTheEntryTheStoredChoiceStandsFor) {
    Rig rig;
    auto usb = [](const char* id) {
        platform::FakeInputDevice d;
        d.handle = {id, "USB-Mic"};
        return d;
    };
    platform::FakeInputDevice builtin;
    builtin.handle = {"builtin", "Built-in Microphone"};
    rig.host->set_input_devices({builtin, usb("usb1"), usb("usb2")});
    struct Row {
        std::optional<std::string> stored;
        const char* selected; // the selected entry's choice
    };
    const Row rows[] = {
        {std::nullopt, "default"},
        {"USB-Mic (usb2)", "USB-Mic (usb2)"},
        {"Built-in Microphone (builtin)", "Built-in Microphone (builtin)"},
        {"Built-in Microphone", "Built-in Microphone (builtin)"}, // stored by its name, as before
        {"USB-Mic", "USB-Mic (usb1)"},                            // a bare description: the first twin
        {"USB-Mic (usb9)", "default"},                            // gone: the system default records
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or("none"));
        auto list = commands::list_microphones(*rig.host, row.stored);
        ASSERT_TRUE(list);
        std::vector<std::string> selected;
        for (const auto& d : *list)
            if (d.selected) selected.push_back(d.choice);
        EXPECT_EQ(selected, std::vector<std::string>{row.selected});
    }
    auto list = commands::list_microphones(*rig.host, std::nullopt);
    ASSERT_TRUE(list);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& d : *list) entries.emplace_back(d.name, d.choice);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"Default", "default"},
                                                                         {"Built-in Microphone", "Built-in Microphone (builtin)"},
                                                                         {"USB-Mic (usb1)", "USB-Mic (usb1)"},
                                                                         {"USB-Mic (usb2)", "USB-Mic (usb2)"}}));
}

// An upgraded user chose a microphone by its bare description ("USB-Mic") before choices named
// their device, and one such microphone is there: the start stores the choice in the current form
// at once, so a twin that comes later, listed first, does not take its place. Twins there already
// cannot be told apart: that choice stays as it is. An empty choice means the system default.
TEST(AudioCommands, AChoiceInTheOlderFormIsStoredInTheCurrentFormWhileItNamesOneDevice) {
    test_support::CommandApp app;
    auto mic = [](const char* id, const char* name) {
        platform::FakeInputDevice d;
        d.handle = {id, name};
        return d;
    };
    app.audio->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb1", "USB-Mic")});
    ASSERT_TRUE(save_settings([](AppSettings& s) {
        s.selected_microphone = "USB-Mic";
        s.clamshell_microphone = "";
        s.selected_output_device = "Speakers";
    }));
    ASSERT_TRUE(commands::store_device_choices_in_current_form(*app.audio));
    EXPECT_EQ(get_settings().selected_microphone, "USB-Mic (usb1)");
    EXPECT_EQ(get_settings().clamshell_microphone, std::nullopt);
    EXPECT_EQ(get_settings().selected_output_device, "Speakers (spk)");

    app.audio->set_input_devices({mic("builtin", "Built-in Microphone"), mic("usb2", "USB-Mic"), mic("usb1", "USB-Mic")});
    DeviceCache cache;
    auto device = resolve_input_device(*app.audio, cache, get_settings(), nullptr);
    ASSERT_TRUE(device && *device);
    EXPECT_EQ((*device)->id, "usb1") << "the chosen microphone records, not its twin listed first";

    ASSERT_TRUE(save_settings([](AppSettings& s) { s.selected_microphone = "USB-Mic"; }));
    ASSERT_TRUE(commands::store_device_choices_in_current_form(*app.audio));
    EXPECT_EQ(get_settings().selected_microphone, "USB-Mic") << "twins at the start: which was meant cannot be told";

    for (const char* command : {"set_selected_microphone", "set_clamshell_microphone", "set_selected_output_device"})
        EXPECT_EQ(app.error_of(command, {{"deviceName", ""}}), "") << command;
    EXPECT_EQ(get_settings().selected_microphone, std::nullopt);
    EXPECT_EQ(get_settings().clamshell_microphone, std::nullopt);
    EXPECT_EQ(get_settings().selected_output_device, std::nullopt);
}

TEST(AudioCommands, CustomSoundsAreEntriesOfTheDataFolder) {
    Rig rig;
    EXPECT_EQ(common::dump_compact(ipc::encode(commands::custom_sounds(rig.env.dirs))), R"({"start":false,"stop":false})");
    std::filesystem::create_directory(rig.data / "custom_start.wav"); // a folder counts
    EXPECT_EQ(common::dump_compact(ipc::encode(commands::custom_sounds(rig.env.dirs))), R"({"start":true,"stop":false})");
    rig.env.dirs.data_dir = common::err("no home");
    EXPECT_FALSE(commands::custom_sound_exists(rig.env.dirs, "start"));
}

TEST(AudioCommands, TestSoundPlaysTheThemeSoundWhateverFeedbackSays) {
    test_support::LogCapture logs;
    Rig rig;
    rig.settings.audio_feedback = false;
    rig.settings.sound_theme = SoundTheme::Pop;
    commands::play_feedback_test_sound(rig.env, "stop");
    ASSERT_EQ(rig.host->playbacks().size(), 1u);

    for (std::string_view bad : {"Start", ""}) {
        commands::play_feedback_test_sound(rig.env, bad);
    }
    EXPECT_EQ(rig.host->playbacks().size(), 1u);
    EXPECT_EQ(logs.messages(Level::Warn, "corvane::commands::audio"),
              (std::vector<std::string>{"Unknown sound type: Start", "Unknown sound type: "}));

    rig.settings.sound_theme = SoundTheme::Custom;
    commands::play_feedback_test_sound(rig.env, "stop");
    auto errors = logs.messages(Level::Error, "corvane::audio_feedback");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("custom_stop.wav"), std::string::npos);
}

TEST(AudioCommands, PermissionRecord) {
    struct Case {
        std::optional<std::string> device, app, desktop;
        const char* overall;
    };
    for (const auto& c : {Case{"Allow", "allow", "ALLOW", "allowed"}, Case{"allow", "Deny", std::nullopt, "denied"},
                          Case{"allow", std::nullopt, "allow", "unknown"}, Case{"prompt", "allow", "allow", "unknown"}}) {
        auto s = commands::microphone_permission_status(platform::consent_from_value(c.device),
                                                        platform::consent_from_value(c.app),
                                                        platform::consent_from_value(c.desktop));
        auto j = ipc::encode(s);
        EXPECT_EQ(j["overall_access"], c.overall);
        EXPECT_EQ(j.begin().key(), "supported");
        EXPECT_EQ(j["supported"], true);
    }
}

TEST(AudioCommands, MicTestLevelIsTheLoudestFiniteBand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(commands::mic_test_level({0.2f, nan, 0.7f, inf}), 0.7f);
    EXPECT_EQ(commands::mic_test_level({}), 0.0f);
    EXPECT_EQ(commands::mic_test_level({1.5f}), 1.0f);
    EXPECT_EQ(commands::mic_test_level({-0.5f}), 0.0f);
}

TEST(MicrophoneTest, RunsUntilItsOwnAutoStop) {
    Rig rig;
    AudioRecordingOptions options;
    options.is_clamshell = [] { return false; };
    auto manager = AudioRecordingManager::create(rig.env, nullptr, options);
    ASSERT_TRUE(manager);
    auto state = std::make_shared<commands::MicTestState>();
    state->timings.chunk_poll = std::chrono::milliseconds(20);

    ASSERT_TRUE(commands::start_mic_test(state, **manager, rig.env));
    ASSERT_TRUE(rig.host->wait_for_playing("builtin"));
    rig.host->push_samples("builtin", std::vector<float>(512, 0.5f));
    test_support::wait_until([&] { return !rig.emitter->named("mic-test-level").empty(); });
    auto levels = rig.emitter->named("mic-test-level");
    ASSERT_EQ(levels.size(), 1u) << "levels flow without a recording";
    EXPECT_EQ(levels[0].label, "main");
    EXPECT_TRUE(levels[0].payload.is_number());

    // Restarted at 3 s: the first auto-stop (due at 6 s) leaves the second test alone.
    ASSERT_TRUE(rig.wait_sleepers(1));
    rig.clock->advance(std::chrono::seconds(3));
    ASSERT_TRUE(commands::start_mic_test(state, **manager, rig.env));
    EXPECT_EQ(rig.emitter->named("mic-test-ended").size(), 1u) << "the running test ended first";
    ASSERT_TRUE(rig.wait_sleepers(2));
    rig.clock->advance(std::chrono::seconds(3));
    for (int i = 0; i < 50 && rig.clock->sleepers() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rig.host->playing_streams("builtin"), 1);
    rig.clock->advance(std::chrono::seconds(3)); // 9 s: the second test's own auto-stop
    test_support::wait_until([&] { return rig.emitter->named("mic-test-ended").size() >= 2; });
    EXPECT_EQ(rig.host->playing_streams("builtin"), 0);
    EXPECT_EQ(rig.emitter->named("mic-test-ended").size(), 2u);

    commands::stop_mic_test(*state, rig.env); // nothing running: nothing emitted
    EXPECT_EQ(rig.emitter->named("mic-test-ended").size(), 2u);
}

TEST(MicrophoneTest, RefusedWhileADictationRecords) {
    Rig rig;
    // A recording whose microphone cannot be opened (on a host of its own) leaves the test free.
    auto broken_host = std::make_shared<FakeAudioHost>();
    platform::FakeInputDevice broken;
    broken.handle = {"builtin", "Built-in Microphone"};
    broken.build_error = "device busy";
    broken_host->set_input_devices({broken});
    broken_host->set_default_input("builtin");
    auto broken_env = rig.env;
    broken_env.host = broken_host;
    auto manager = AudioRecordingManager::create(broken_env, nullptr, {});
    ASSERT_TRUE(manager);
    auto state = std::make_shared<commands::MicTestState>();
    EXPECT_FALSE((*manager)->try_start_recording("transcribe", audio_toolkit::VadMode::Off));
    ASSERT_TRUE(commands::start_mic_test(state, **manager, rig.env));
    commands::stop_mic_test(*state, rig.env);
    EXPECT_EQ(rig.emitter->named("mic-test-ended").size(), 1u);

    AudioRecordingOptions keep;
    auto recording = AudioRecordingManager::create(rig.env, nullptr, keep);
    ASSERT_TRUE((*recording)->try_start_recording("transcribe", audio_toolkit::VadMode::Off));
    auto r = commands::start_mic_test(state, **recording, rig.env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recording");

    rig.host->set_default_input(std::nullopt);
    (void)(*recording)->stop_recording("transcribe", (*recording)->operation_generation());
    auto none = commands::start_mic_test(state, **recording, rig.env);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No input device found");
}

// The microphone mode is stored only once the microphone is in it: switching to always-on without a
// microphone answers why and leaves the stored mode, which the next start reads, as it was. Without
// the voice-activity model the microphone opens all the same (its recordings are not trimmed), so
// the mode is stored.
TEST(AudioCommands, AnAlwaysOnMicrophoneThatCannotOpenIsNotStored) {
    struct Case {
        const char* name;
        bool microphone, model;
        const char* error; // none: the mode is stored
    };
    const Case cases[] = {
        {"no microphone", false, true, "Failed to update microphone mode: Failed to open recorder: No input device found"},
        {"no voice-activity model", true, false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        open_settings_store(rig.data.path());
        if (!c.microphone) rig.host->set_input_devices({});
        auto env = rig.env;
        if (!c.model) env.dirs.resource_dir = rig.data.path(); // no model file there
        auto manager = AudioRecordingManager::create(env, nullptr, {});
        ASSERT_TRUE(manager);
        auto r = commands::update_microphone_mode(true, ipc::State<AudioRecordingManager>(*manager));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        } else {
            EXPECT_TRUE(r) << r.error();
        }
        const bool stored = c.error == nullptr;
        EXPECT_EQ(get_settings().always_on_microphone, stored);
        EXPECT_EQ(commands::get_microphone_mode(), stored);
        EXPECT_EQ((*manager)->mode(), stored ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand);
        EXPECT_EQ((*manager)->is_open(), stored);
        close_settings_store();
    }
}

// The main window asks at start whether the microphone that is to stay open could be opened.
TEST(AudioCommands, TheMainWindowIsToldOfAnAlwaysOnMicrophoneThatDidNotOpen) {
    Rig rig;
    rig.settings.always_on_microphone = true;
    rig.host->set_input_devices({});
    auto manager = AudioRecordingManager::create(rig.env, nullptr, {});
    ASSERT_TRUE(manager) << "the start goes on";
    test_support::HeadlessApp before_start;
    EXPECT_TRUE(commands::check_always_on_microphone(before_start.app())) << "no recording manager yet: nothing to tell";
    test_support::HeadlessApp program([&](shell::AppBuilder& builder) { builder.manage(*manager); });
    auto told = commands::check_always_on_microphone(program.app());
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error(),
              "The microphone could not be opened (Failed to open recorder: No input device found). The next dictation tries again.");

    platform::FakeInputDevice mic;
    mic.handle = {"builtin", "Built-in Microphone"};
    rig.host->set_input_devices({mic});
    ASSERT_TRUE((*manager)->try_start_recording("transcribe", audio_toolkit::VadMode::Off));
    EXPECT_TRUE(commands::check_always_on_microphone(program.app())) << "nothing to tell once it has opened";
    (void)(*manager)->stop_recording("transcribe", (*manager)->operation_generation());
}

} // namespace
