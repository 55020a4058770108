// The setting commands through the dispatcher, family by family: what is stored (clamps, lenient
// spellings with their warning), the change felt at once, and "settings-changed" after the store.
#include "commands/settings.h"
#include "common/redact.h"
#include "ipc/settings_types.h"
#include "app/setup.h"
#include "logging/logging.h"
#include "windows/overlay.h"
#include "windows/tray.h"
#include "windows/tray_i18n.h"
#include "managers/audio/audio_recording_manager.h"
#include "settings/settings_json.h"
#include "support/command_app.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace corvane;
using common::ojson;
using Level = common::log::Level;

// The stored field as the pages see it.
ojson stored(std::string_view field) { return ipc::encode(get_settings())[std::string(field)]; }

struct SetterCase {
    const char* command;
    ojson args;
    const char* field;
    ojson expected;
    const char* warning = ""; // under corvane::commands::settings
};

void run_family(const std::vector<SetterCase>& cases) {
    test_support::CommandApp app;
    test_support::LogCapture logs;
    for (const auto& c : cases) {
        logs.clear();
        ASSERT_EQ(app.error_of(c.command, c.args), "") << c.command << " " << c.args.dump();
        EXPECT_EQ(stored(c.field), c.expected) << c.command << " " << c.args.dump();
        const auto warnings = logs.messages(Level::Warn, "corvane::commands::settings");
        if (*c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.command << " " << c.args.dump();
        else
            EXPECT_TRUE(warnings.empty()) << c.command << " " << c.args.dump();
    }
}

TEST(ipc_settings, SoundOverlayPasteAndOutputSetters) {
    run_family({
        {"change_sound_theme_setting", {{"theme", "pop"}}, "sound_theme", "pop"},
        {"change_sound_theme_setting", {{"theme", "Pop"}}, "sound_theme", "marimba", "Invalid sound theme 'Pop', defaulting to marimba"},
        {"change_overlay_position_setting", {{"position", "top"}}, "overlay_position", "top"},
        {"change_overlay_position_setting", {{"position", "none"}}, "overlay_position", "bottom"},
        {"change_overlay_position_setting", {{"position", "Top"}}, "overlay_position", "bottom",
         "Invalid overlay position 'Top', defaulting to bottom"},
        {"change_overlay_style_setting", {{"style", "Live"}}, "overlay_style", "minimal",
         "Invalid overlay style 'Live', defaulting to minimal"},
        {"change_paste_method_setting", {{"method", "external_script"}}, "paste_method", "external_script"},
        {"change_paste_method_setting", {{"method", "ctrl-v"}}, "paste_method", "ctrl_v",
         "Invalid paste method 'ctrl-v', defaulting to ctrl_v"},
        {"change_typing_tool_setting", {{"tool", "xdotool"}}, "typing_tool", "xdotool"},
        {"change_typing_tool_setting", {{"tool", ""}}, "typing_tool", "auto", "Invalid typing tool '', defaulting to auto"},
        {"change_clipboard_handling_setting", {{"handling", "copy_to_clipboard"}}, "clipboard_handling", "copy_to_clipboard"},
        {"change_clipboard_handling_setting", {{"handling", " dont_modify"}}, "clipboard_handling", "dont_modify",
         "Invalid clipboard handling ' dont_modify', defaulting to dont_modify"},
        {"change_auto_submit_key_setting", {{"key", "ctrl_enter"}}, "auto_submit_key", "ctrl_enter"},
        {"change_auto_submit_key_setting", {{"key", "return"}}, "auto_submit_key", "enter",
         "Invalid auto submit key 'return', defaulting to enter"},
        {"change_audio_feedback_volume_setting", {{"volume", 0.25}}, "audio_feedback_volume", 0.25},
        {"change_word_correction_threshold_setting", {{"threshold", 0.3}}, "word_correction_threshold", 0.3},
        {"change_paste_delay_ms_setting", {{"ms", 0}}, "paste_delay_ms", 0},
        {"change_extra_recording_buffer_setting", {{"ms", 250}}, "extra_recording_buffer_ms", 250},
        {"change_selected_language_setting", {{"language", ""}}, "selected_language", ""},
        {"change_field_auto_jump_setting", {{"enabled", true}}, "field_auto_jump", true},
        {"change_experimental_enabled_setting", {{"enabled", true}}, "experimental_enabled", true},
    });
}

TEST(ipc_settings, LiveTypingAndRecordingSetters) {
    run_family({
        {"change_field_stream_throttle_setting", {{"ms", 5000}}, "field_stream_throttle_ms", 1000},
        {"change_field_stream_throttle_setting", {{"ms", 1000}}, "field_stream_throttle_ms", 1000},
        {"change_field_stream_throttle_setting", {{"ms", 0}}, "field_stream_throttle_ms", 0},
        {"change_field_stream_char_delay_setting", {{"ms", 250}}, "field_stream_char_delay_ms", 100},
        {"change_field_stream_char_delay_setting", {{"ms", 7}}, "field_stream_char_delay_ms", 7},
        {"change_live_typing_setting", {{"mode", "off"}}, "experimental_field_streaming", false},
        {"change_live_typing_setting", {{"mode", "compatible"}}, "experimental_field_streaming", true},
        {"change_live_typing_setting", {{"mode", "compatible"}}, "live_typing", "compatible"},
        {"change_stream_latency_setting", {{"latency", "accurate"}}, "stream_latency", "accurate"},
        {"change_punctuation_mode_setting", {{"mode", "spoken"}}, "punctuation_mode", "spoken"},
        {"change_voice_layout_commands_setting", {{"enabled", false}}, "voice_layout_commands", false},
        {"change_typed_expander_sound_setting", {{"enabled", false}}, "typed_expander_sound", false},
        {"update_custom_words", {{"words", {"Foo", "foo", ""}}}, "custom_words", ojson::array({"Foo", "foo", ""})},
        {"update_custom_words", {{"words", ojson::array()}}, "custom_words", ojson::array()},
        {"change_mute_while_recording_setting", {{"enabled", true}}, "mute_while_recording", true},
        {"change_append_trailing_space_setting", {{"enabled", true}}, "append_trailing_space", true},
        {"change_lazy_stream_close_setting", {{"enabled", true}}, "lazy_stream_close", true},
        {"change_vad_enabled_setting", {{"enabled", false}}, "vad_enabled", false},
        {"set_model_unload_timeout", {{"timeout", "min2"}}, "model_unload_timeout", "min2"},
        {"set_selected_output_device", {{"deviceName", "Speakers"}}, "selected_output_device", "Speakers"},
        {"set_selected_output_device", {{"deviceName", "default"}}, "selected_output_device", nullptr},
        {"set_clamshell_microphone", {{"deviceName", "USB Mic"}}, "clamshell_microphone", "USB Mic"},
    });
}

TEST(ipc_settings, ChangesFeltAtOnceAndNotifiedAfterTheStore) {
    test_support::CommandApp app;
    // A listener that reads the settings when the event arrives sees the new value.
    std::vector<ojson> seen;
    app.app().listen("settings-changed", [&](const ojson& payload) {
        seen.push_back({payload["setting"], stored(payload["setting"].get<std::string>())});
    });
    ASSERT_EQ(app.error_of("change_start_hidden_setting", {{"enabled", true}}), "");
    ASSERT_EQ(app.error_of("change_update_checks_setting", {{"enabled", false}}), "");
    ASSERT_EQ(app.error_of("change_show_whats_new_on_update_setting", {{"enabled", false}}), "");
    ASSERT_EQ(app.error_of("change_whats_new_last_seen_version_setting", {{"version", " 1.4.2\t"}}), "");
    ASSERT_EQ(app.error_of("change_debug_mode_setting", {{"enabled", true}}), "");
    EXPECT_TRUE(logging::DEBUG_MODE.load());
    ASSERT_EQ(app.error_of("change_debug_mode_setting", {{"enabled", false}}), "");
    EXPECT_FALSE(logging::DEBUG_MODE.load());
    ASSERT_EQ(app.error_of("change_autostart_setting", {{"enabled", true}}), "");
    EXPECT_TRUE(std::filesystem::exists(app.autostart_entry));
    ASSERT_EQ(app.error_of("change_autostart_setting", {{"enabled", false}}), "");
    EXPECT_FALSE(std::filesystem::exists(app.autostart_entry));
    EXPECT_EQ(ojson(seen).dump(),
              R"([["start_hidden",true],["update_checks_enabled",false],["show_whats_new_on_update",false],)"
              R"(["whats_new_last_seen_version","1.4.2"],["debug_mode",true],["debug_mode",false],)"
              R"(["autostart_enabled",true],["autostart_enabled",false]])");
    std::vector<std::string> page;
    for (const auto& e : app.main_events())
        if (e.event == "settings-changed") page.push_back(e.payload.dump());
    ASSERT_EQ(page.size(), 8u);
    EXPECT_EQ(page[3], R"({"setting":"whats_new_last_seen_version","value":"1.4.2"})");

    ASSERT_EQ(app.error_of("change_overlay_style_setting", {{"style", "none"}}), "");
    EXPECT_FALSE(OVERLAY_ENABLED.load());
    ASSERT_EQ(app.error_of("change_overlay_style_setting", {{"style", "Live"}}), "");
    EXPECT_TRUE(OVERLAY_ENABLED.load()) << "an unknown style stores minimal, which shows the overlay";
    // The overlay, the tray and a cancel follow at once (the overlay's size is what the shell
    // reports for it, so only where the position puts it is compared).
    const auto overlay_y = [&] {
        app.host().settle();
        return app.host().driver().window("recording_overlay")->position.y;
    };
    ASSERT_EQ(app.error_of("change_overlay_position_setting", {{"position", "bottom"}}), "");
    const auto bottom = overlay_y();
    ASSERT_EQ(app.error_of("change_overlay_position_setting", {{"position", "top"}}), "");
    EXPECT_LT(overlay_y(), bottom) << "the overlay moved to the top";
    const auto quit_label = [&] {
        app.host().settle();
        const auto tray = app.host().driver().tray();
        for (const auto& item : tray->menu)
            if (item.id == "quit") return item.text;
        return std::string();
    };
    ASSERT_EQ(app.error_of("change_app_language_setting", {{"language", "de"}}), "");
    EXPECT_EQ(quit_label(), tray_labels_for("de").quit) << "the tray menu speaks the new language";
    ASSERT_EQ(app.error_of("change_app_language_setting", {{"language", "xx-YY"}}), "");
    EXPECT_EQ(stored("app_language"), "xx-YY");
    EXPECT_EQ(quit_label(), tray_labels_for("en").quit);
    ASSERT_EQ(app.error_of("change_show_tray_icon_setting", {{"enabled", false}}), "");
    app.host().settle();
    EXPECT_FALSE(app.host().driver().tray()->visible);
    test_support::LogCapture logs;
    ASSERT_EQ(app.error_of("cancel_operation"), "");
    EXPECT_EQ(logs.messages(Level::Info, "corvane::actions::operation_cancel").size(), 2u) << "the cancel ran, start and end";
    EXPECT_EQ(app.call("get_available_typing_tools").dump(), R"({"status":"ok","data":["auto"]})");
}

TEST(ipc_settings, EightThreadsOfMixedSettersLoseNothing) {
    test_support::CommandApp app;
    using Setter = std::function<void(int)>;
    // Each thread owns one field and leaves its last value there.
    const std::vector<std::pair<Setter, std::function<bool(const AppSettings&)>>> owners = {
        {[](int i) { (void)commands::change_paste_delay_ms_setting(std::uint64_t(i)); }, [](const AppSettings& s) { return s.paste_delay_ms == 199; }},
        {[](int i) { (void)commands::change_ptt_setting(i % 2 == 1); }, [](const AppSettings& s) { return s.push_to_talk; }},
        {[](int i) { (void)commands::change_selected_language_setting("l" + std::to_string(i)); },
         [](const AppSettings& s) { return s.selected_language == "l199"; }},
        {[](int i) { (void)commands::change_field_stream_char_delay_setting(std::uint64_t(i % 50)); },
         [](const AppSettings& s) { return s.field_stream_char_delay_ms == 49; }},
        {[](int i) { (void)commands::update_custom_words({std::to_string(i)}); },
         [](const AppSettings& s) { return s.custom_words == std::vector<std::string>{"199"}; }},
        {[](int i) { (void)commands::change_sound_theme_setting(i % 2 ? "pop" : "custom"); },
         [](const AppSettings& s) { return s.sound_theme == SoundTheme::Pop; }},
        {[](int i) { (void)commands::change_post_process_model_setting("openai", "m" + std::to_string(i)); },
         [](const AppSettings& s) { return s.post_process_models.at("openai") == "m199"; }},
        {[](int i) { (void)commands::change_live_typing_setting(i % 2 ? LiveTypingMode::Off : LiveTypingMode::Smooth); },
         [](const AppSettings& s) { return s.live_typing == LiveTypingMode::Off && !s.experimental_field_streaming; }},
    };
    std::vector<std::thread> threads;
    for (const auto& [set, _] : owners)
        threads.emplace_back([&set] {
            for (int i = 0; i < 200; ++i) set(i);
        });
    for (auto& t : threads) t.join();
    const AppSettings s = get_settings();
    for (std::size_t i = 0; i < owners.size(); ++i) EXPECT_TRUE(owners[i].second(s)) << "field of thread " << i;
}

// ---- post-processing configuration -----------------------------------------------------------------

TEST(ipc_settings, ProvidersAndPrompts) {
    test_support::CommandApp app;
    const auto providers = get_settings().post_process_providers;
    const auto& other = providers.front().id == "custom" ? providers.back() : providers.front();

    EXPECT_EQ(app.error_of("change_post_process_base_url_setting", {{"providerId", other.id}, {"baseUrl", "http://x"}}),
              "Provider '" + other.label + "' does not allow editing the base URL");
    EXPECT_EQ(get_settings().post_process_providers, providers);
    ASSERT_EQ(app.error_of("change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", ""}}), "");
    for (const auto& p : get_settings().post_process_providers) {
        if (p.id == "custom") {
            EXPECT_EQ(p.base_url, "");
        }
    }
    for (const char* command : {"change_post_process_api_key_setting", "change_post_process_model_setting"}) {
        const std::string key = std::string(command).find("api_key") != std::string::npos ? "apiKey" : "model";
        EXPECT_EQ(app.error_of(command, {{"providerId", "nobody"}, {key, "v"}}), "Provider 'nobody' not found");
    }
    EXPECT_FALSE(get_settings().post_process_api_keys.contains("nobody"));
    EXPECT_EQ(app.error_of("set_post_process_provider", {{"providerId", "nobody"}}), "Provider 'nobody' not found");
    ASSERT_EQ(app.error_of("change_post_process_api_key_setting", {{"providerId", other.id}, {"apiKey", ""}}), "");
    EXPECT_EQ(get_settings().post_process_api_keys.at(other.id), "") << "an empty key stays an entry";

    // Prompts: one default prompt to begin with.
    const auto first = get_settings().post_process_prompts.at(0).id;
    EXPECT_EQ(app.error_of("delete_post_process_prompt", {{"id", "whatever"}}), "Cannot delete the last prompt");
    auto a = app.call("add_post_process_prompt", {{"name", "A"}, {"prompt", "a ${output}"}})["data"];
    auto b = app.call("add_post_process_prompt", {{"name", ""}, {"prompt", ""}})["data"];
    for (const auto& p : {a, b}) {
        const auto id = p["id"].get<std::string>();
        ASSERT_TRUE(id.starts_with("prompt_") && id.size() > 7) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789", 7), std::string::npos) << id;
    }
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(a.dump(), ojson({{"id", a["id"]}, {"name", "A"}, {"prompt", "a ${output}"}}).dump());
    EXPECT_EQ(get_settings().post_process_prompts.back().id, b["id"]) << "added last";
    EXPECT_EQ(get_settings().post_process_selected_prompt_id, std::nullopt) << "adding selects nothing";

    EXPECT_EQ(app.error_of("update_post_process_prompt", {{"id", "nope"}, {"name", "n"}, {"prompt", "p"}}),
              "Prompt with id 'nope' not found");
    ASSERT_EQ(app.error_of("set_post_process_selected_prompt", {{"id", a["id"]}}), "");
    ASSERT_EQ(app.error_of("delete_post_process_prompt", {{"id", b["id"]}}), "");
    EXPECT_EQ(get_settings().post_process_selected_prompt_id, a["id"].get<std::string>()) << "an unselected prompt goes alone";
    ASSERT_EQ(app.error_of("delete_post_process_prompt", {{"id", a["id"]}}), "");
    EXPECT_EQ(get_settings().post_process_selected_prompt_id, first) << "the first remaining prompt is selected";
    EXPECT_EQ(app.error_of("delete_post_process_prompt", {{"id", "nope"}}), "Cannot delete the last prompt");
}

TEST(ipc_settings, TwoPromptsInOneMillisecondGetTwoIds) {
    std::vector<LLMPrompt> prompts;
    for (int i = 0; i < 3; ++i) prompts.push_back({commands::next_prompt_id(prompts, 1700000000123), "p", "t"});
    EXPECT_EQ(prompts[0].id, "prompt_1700000000123");
    EXPECT_EQ(prompts[1].id, "prompt_1700000000124");
    EXPECT_EQ(prompts[2].id, "prompt_1700000000125");
}

TEST(ipc_settings, ApiKeysNeverReachAPageOrALog) {
    test_support::LogCapture logs;
    test_support::CommandApp app;
    common::set_log_content(true);
    ASSERT_EQ(app.error_of("change_post_process_api_key_setting", {{"providerId", "openai"}, {"apiKey", "sk-very-secret"}}), "");
    EXPECT_EQ(get_settings().post_process_api_keys.at("openai"), "sk-very-secret") << "the record keeps it";
    for (const char* command : {"get_app_settings", "get_default_settings"}) {
        const auto answer = app.call(command);
        ASSERT_EQ(answer["status"], "ok");
        for (const auto& [provider, key] : answer["data"]["post_process_api_keys"].items())
            EXPECT_EQ(key, "") << command << " " << provider;
        EXPECT_EQ(answer.dump().find("sk-very-secret"), std::string::npos) << command;
    }
    common::set_log_content(false);
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("sk-very-secret"), std::string::npos) << r.message;
}

TEST(ipc_settings, OneSwitchRedactsEveryLog) {
    test_support::CommandApp app;
    test_support::LogCapture logs;
    const auto level = logging::FILE_LOG_LEVEL.load();
    logging::FILE_LOG_LEVEL.store(5);
    ASSERT_EQ(app.error_of("change_log_content_setting", {{"enabled", true}}), "");
    EXPECT_TRUE(common::log_content());
    EXPECT_EQ(common::redacted_form("héllo"), "héllo");
    EXPECT_TRUE(logging::file_allows(Level::Debug, "kestrune_native::logging"));
    EXPECT_EQ(logs.messages(Level::Info, "corvane::commands"), std::vector<std::string>{"Content logging ENABLED by user"});
    ASSERT_EQ(app.error_of("change_log_content_setting", {{"enabled", false}}), "");
    EXPECT_FALSE(common::log_content());
    EXPECT_EQ(common::redacted_form("héllo"), "[redacted: 5 chars]");
    EXPECT_FALSE(logging::file_allows(Level::Debug, "kestrune_native::logging"));
    EXPECT_FALSE(get_settings().log_content);
    logging::FILE_LOG_LEVEL.store(level);
}

// ---- application, folders, audio ------------------------------------------------------------------

TEST(ipc_settings, FoldersAndPlainAnswers) {
    test_support::CommandApp app;
    const auto data = app.data.path().string();
    EXPECT_EQ(app.call("get_app_dir_path").dump(), ojson({{"status", "ok"}, {"data", data}}).dump());
    EXPECT_EQ(app.call("get_log_dir_path")["data"], (app.data / "logs").string());
    EXPECT_EQ(app.call("is_portable").dump(), R"({"status":"ok","data":false})");
    // The history store made the folder at start-up; one removed since is not made again.
    std::filesystem::remove(app.data / "recordings");
    EXPECT_EQ(app.error_of("open_recordings_folder"),
              "Failed to open recordings folder: " + (app.data / "recordings").string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(app.data / "recordings")) << "opening creates nothing";
    ASSERT_EQ(app.error_of("open_app_data_dir"), "");
    EXPECT_EQ(app.opened(), std::vector<std::string>{data});
    EXPECT_EQ(app.error_of("open_microphone_privacy_settings"), "Microphone privacy settings are not available on this system");
    EXPECT_EQ(app.call("get_windows_microphone_permission_status")["data"].dump(),
              R"({"supported":false,"overall_access":"unknown","device_access":"unknown","app_access":"unknown","desktop_app_access":"unknown"})")
        << "this system keeps no microphone consent: nothing to report, nothing that denies";
    EXPECT_EQ(app.call("get_available_microphones")["data"].dump(),
              R"j([{"index":"default","choice":"default","name":"Default","is_default":true,"selected":true},)j"
              R"j({"index":"0","choice":"Built-in Microphone (builtin)","name":"Built-in Microphone","is_default":false,"selected":false},)j"
              R"j({"index":"1","choice":"USB Mic (usb)","name":"USB Mic","is_default":false,"selected":false}])j");
    EXPECT_EQ(app.call("get_selected_microphone").dump(), R"({"status":"ok","data":"default"})");
    EXPECT_EQ(app.call("get_model_load_status").dump(), R"({"status":"ok","data":{"is_loaded":false,"current_model":null}})");
    EXPECT_EQ(app.call("is_recording").dump(), R"({"status":"ok","data":false})");
    ASSERT_EQ(app.error_of("trigger_update_check"), "");
    ASSERT_EQ(app.error_of("change_update_checks_setting", {{"enabled", false}}), "");
    ASSERT_EQ(app.error_of("trigger_update_check"), "");
    int checks = 0;
    for (const auto& e : app.main_events()) checks += e.event == "check-for-updates" ? 1 : 0;
    EXPECT_EQ(checks, 1) << "no check while update checks are off";
    EXPECT_EQ(app.call("get_default_settings")["data"].dump(), ipc::encode(default_app_settings()).dump());
}

TEST(ipc_settings, AMicrophoneChangeDuringARecordingKeepsItsSamples) {
    test_support::CommandApp app;
    ASSERT_EQ(app.error_of("update_microphone_mode", {{"alwaysOn", true}}), "");
    auto recorder = app.app().state<AudioRecordingManager>();
    ASSERT_TRUE(app.audio->wait_for_playing("builtin"));
    ASSERT_TRUE(recorder->try_start_recording("transcribe", audio_toolkit::VadMode::Normal));
    app.audio->push_samples("builtin", std::vector<float>(20 * 480, 0.25f));
    app.audio->wait_delivered();

    ASSERT_EQ(app.error_of("set_selected_microphone", {{"deviceName", "USB Mic"}}), "");
    EXPECT_EQ(get_settings().selected_microphone, "USB Mic");
    EXPECT_EQ(app.audio->playing_streams("usb"), 0) << "the recording keeps its stream";
    app.audio->push_samples("builtin", std::vector<float>(16 * 480, 0.5f));
    app.audio->wait_delivered();

    auto samples = recorder->stop_recording("transcribe", recorder->operation_generation());
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 36u * 480u) << "nothing of the recording was lost";
    EXPECT_TRUE(app.audio->wait_for_playing("usb")) << "the open stream moved to the new microphone afterwards";
    EXPECT_EQ(app.audio->playing_streams("builtin"), 0);
    EXPECT_EQ(app.call("get_selected_microphone").dump(), R"({"status":"ok","data":"USB Mic"})");
}

} // namespace
