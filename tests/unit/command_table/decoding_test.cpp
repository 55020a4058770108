// Argument decoding and the frame's own answers: exact texts, and nothing changed when a call is
// refused.
#include "ipc/command.h"
#include "command_table/registry.h"
#include "logging/logging.h"
#include "settings/settings.h"
#include "support/command_app.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;
using common::ojson;

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return ipc::invalid_args_text(key, command, reason);
}

TEST(ipc_decoding, RefusedArgumentsGiveTheReaderTextAndChangeNothing) {
    test_support::CommandApp app;
    struct Case {
        const char* command;
        ojson args;
        std::string error;
    };
    const Case cases[] = {
        {"change_ptt_setting", {{"enabled", "true"}},
         invalid("enabled", "change_ptt_setting", "invalid type: string \"true\", expected a boolean")},
        {"change_ptt_setting", {{"enabled", 1}}, invalid("enabled", "change_ptt_setting", "invalid type: integer `1`, expected a boolean")},
        {"change_ptt_setting", {{"enabled", nullptr}}, invalid("enabled", "change_ptt_setting", "invalid type: null, expected a boolean")},
        {"change_ptt_setting", ojson::object(),
         invalid("enabled", "change_ptt_setting", "command change_ptt_setting missing required key enabled")},
        {"change_ptt_setting", ojson::array({true}),
         invalid("enabled", "change_ptt_setting", "command change_ptt_setting missing required key enabled")},
        {"change_paste_delay_ms_setting", {{"ms", -1}},
         invalid("ms", "change_paste_delay_ms_setting", "invalid value: integer `-1`, expected u64")},
        {"change_paste_delay_ms_setting", {{"ms", 2.5}},
         invalid("ms", "change_paste_delay_ms_setting", "invalid type: floating point `2.5`, expected u64")},
        {"change_paste_delay_ms_setting", {{"ms", 1.0}},
         invalid("ms", "change_paste_delay_ms_setting", "invalid type: floating point `1.0`, expected u64")},
        {"change_paste_delay_ms_setting", {{"ms", "100"}},
         invalid("ms", "change_paste_delay_ms_setting", "invalid type: string \"100\", expected u64")},
        {"chat_stream", {{"id", 1}, {"messages", ojson::array()}, {"nCtx", 5000000000ull}},
         invalid("nCtx", "chat_stream", "invalid value: integer `5000000000`, expected u32")},
        {"chat_stream", {{"id", 1}, {"messages", ojson::array({{{"role", "user"}}})}, {"nCtx", 1}},
         invalid("messages", "chat_stream", "missing field `content`")},
        {"change_live_typing_setting", {{"mode", "fast"}},
         invalid("mode", "change_live_typing_setting", "unknown variant `fast`, expected one of `smooth`, `compatible`, `off`")},
        {"change_live_typing_setting", {{"mode", "Smooth"}},
         invalid("mode", "change_live_typing_setting", "unknown variant `Smooth`, expected one of `smooth`, `compatible`, `off`")},
        {"change_transcribe_accelerator_setting", {{"accelerator", "GPU"}},
         invalid("accelerator", "change_transcribe_accelerator_setting", "unknown variant `GPU`, expected one of `auto`, `cpu`, `gpu`")},
        {"change_transcribe_gpu_device", {{"device", 3000000000ull}},
         invalid("device", "change_transcribe_gpu_device", "invalid value: integer `3000000000`, expected i32")},
        {"change_audio_feedback_volume_setting", {{"volume", 1e39}},
         invalid("volume", "change_audio_feedback_volume_setting",
                 "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected a finite f32")},
        {"change_audio_feedback_volume_setting", {{"volume", true}},
         invalid("volume", "change_audio_feedback_volume_setting", "invalid type: boolean `true`, expected f32")},
        {"set_log_level", {{"level", 0}}, invalid("level", "set_log_level", "invalid value: integer `0`, expected 1-5")},
        {"set_log_level", {{"level", 6}}, invalid("level", "set_log_level", "invalid value: integer `6`, expected 1-5")},
        {"set_log_level", {{"level", -1}},
         invalid("level", "set_log_level", "invalid type: integer `-1`, expected a string or integer representing log level")},
        {"set_log_level", {{"level", 2.5}},
         invalid("level", "set_log_level", "invalid type: floating point `2.5`, expected a string or integer representing log level")},
        {"set_log_level", {{"level", true}},
         invalid("level", "set_log_level", "invalid type: boolean `true`, expected a string or integer representing log level")},
        {"set_log_level", {{"level", nullptr}},
         invalid("level", "set_log_level", "invalid type: null, expected a string or integer representing log level")},
        {"set_log_level", {{"level", "verbose"}},
         invalid("level", "set_log_level", "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`")},
        {"update_custom_words", {{"words", "Foo"}},
         invalid("words", "update_custom_words", "invalid type: string \"Foo\", expected a sequence")},
    };
    const auto level = logging::FILE_LOG_LEVEL.load();
    const AppSettings before = get_settings();
    for (const auto& c : cases) {
        EXPECT_EQ(app.error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(get_settings(), before);
    EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), level);
}

TEST(ipc_decoding, AcceptedFormsStoreTheirValue) {
    test_support::CommandApp app;
    const auto level = logging::FILE_LOG_LEVEL.load();
    // Extra keys do not matter; an optional argument sent as null or left out is absent.
    ASSERT_EQ(app.error_of("change_ptt_setting", {{"enabled", true}, {"other", 1}}), "");
    EXPECT_TRUE(get_settings().push_to_talk);
    ASSERT_EQ(app.error_of("change_external_script_path_setting", {{"path", "/opt/paste.sh"}}), "");
    EXPECT_EQ(get_settings().external_script_path, "/opt/paste.sh");
    ASSERT_EQ(app.error_of("change_external_script_path_setting", {{"path", nullptr}}), "");
    EXPECT_EQ(get_settings().external_script_path, std::nullopt);
    ASSERT_EQ(app.error_of("change_external_script_path_setting", {{"path", ""}}), "");
    EXPECT_EQ(get_settings().external_script_path, "") << "an empty path is not the same as none";
    ASSERT_EQ(app.error_of("change_external_script_path_setting"), "");
    EXPECT_EQ(get_settings().external_script_path, std::nullopt);
    // A volume given as an integer is a float.
    ASSERT_EQ(app.error_of("change_audio_feedback_volume_setting", {{"volume", 2}}), "");
    EXPECT_EQ(get_settings().audio_feedback_volume, 2.0f);
    // Log levels: 1..5 or a name in any letter case; the filter follows at once.
    for (const auto& [given, stored, filter] : {std::tuple{ojson(3), LogLevel::Info, 3}, {ojson("info"), LogLevel::Info, 3},
                                               {ojson("WARN"), LogLevel::Warn, 2}, {ojson(1), LogLevel::Trace, 5}}) {
        ASSERT_EQ(app.error_of("set_log_level", {{"level", given}}), "") << given.dump();
        EXPECT_EQ(get_settings().log_level, stored) << given.dump();
        EXPECT_EQ(logging::FILE_LOG_LEVEL.load(), filter) << given.dump();
    }
    logging::FILE_LOG_LEVEL.store(level);
}

TEST(ipc_decoding, ABytesPayloadIsRefusedByKey) {
    test_support::CommandApp app;
    std::promise<ojson> answer;
    shell::IpcRequest request{"change_ptt_setting", ojson::object(), "main",
                              shell::IpcResponder([&](const ojson& e) { answer.set_value(e); })};
    request.raw_body = std::string("\x01\x02", 2);
    app.host().on_main([&] { ipc::invoke_handler(app.app(), request); });
    EXPECT_EQ(answer.get_future().get()["error"],
              invalid("enabled", "change_ptt_setting",
                      "command change_ptt_setting expected a value for key enabled but the IPC call used a bytes payload"));
    // A command without arguments does not look at the payload.
    std::promise<ojson> portable;
    shell::IpcRequest probe{"is_portable", ojson::object(), "main",
                            shell::IpcResponder([&](const ojson& e) { portable.set_value(e); })};
    probe.raw_body = std::string("x");
    app.host().on_main([&] { ipc::invoke_handler(app.app(), probe); });
    EXPECT_EQ(portable.get_future().get().dump(), R"({"status":"ok","data":false})");
}

TEST(ipc_decoding, MissingStateIsNamedForSyncAndAsyncCommands) {
    test_support::CommandApp app(test_support::CommandApp::Options{false});
    EXPECT_EQ(app.error_of("get_model_load_status"), ipc::missing_state_text("transcriptionManager", "get_model_load_status"));
    EXPECT_EQ(app.error_of("get_model_load_status"),
              "state not managed for field `transcriptionManager` on command `get_model_load_status`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(app.error_of("play_test_sound", {{"soundType", "start"}}),
              ipc::missing_state_text("audioRecordingManager", "play_test_sound"));
    // Arguments come first in the body's order: a bad argument is named before missing state.
    EXPECT_EQ(app.error_of("change_transcribe_gpu_device", {{"device", "0"}}),
              invalid("device", "change_transcribe_gpu_device", "invalid type: string \"0\", expected i32"));
    EXPECT_EQ(app.error_of("change_transcribe_gpu_device", {{"device", 0}}),
              ipc::missing_state_text("transcriptionManager", "change_transcribe_gpu_device"));
}

} // namespace

namespace {

int fails_with_an_exception() { throw std::runtime_error("probe crashed"); }
int fails_with_something_else() { throw 42; }

TEST(ipc_frame, ABodyThatFailsIsAnsweredAsAPanic) {
    test_support::HeadlessApp host;
    struct Case {
        void (*run)(ipc::Call&);
        const char* error;
    };
    const Case cases[] = {
        {&ipc::Command<&fails_with_an_exception>::run, "get_available_accelerators panicked: probe crashed"},
        {&ipc::Command<&fails_with_something_else>::run, "get_available_accelerators panicked: unknown panic"},
    };
    for (const auto& c : cases) {
        std::vector<ojson> answers;
        shell::IpcRequest request{"get_available_accelerators", ojson::object(), "main",
                                  shell::IpcResponder([&](const ojson& e) { answers.push_back(e); })};
        ipc::Call call{host.app(), request, "get_available_accelerators", {}};
        c.run(call);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["error"], c.error);
    }
}

} // namespace
