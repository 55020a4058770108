// Chat dictation as the main window's composer uses it: the commands through the page bridge of a
// headless application whose managers are the program's own (the recorder on a private PulseAudio
// server whose microphone plays espeak-ng speech, the model manager over a data folder with
// scripted native models), and text delivery on a fake desktop with live typing switched on, so
// that anything the live stream typed would show in its key log.
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "delivery/text_delivery.h"
#include "command_table/command_host.h"
#include "kestrune/native/devices.h"
#include "kestrune/native/library.h"
#include "command_table/registry.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings.h"
#include "shell/window.h"
#include "support/child_process.h"
#include "support/fake_desktop.h"
#include "support/headless_app.h"
#include "support/native_testbuild.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/speech_audio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace {

using namespace corvane;
using common::ojson;
namespace fs = std::filesystem;

class ChatDictation {
public:
    // `model`: the scripted model file (fixtures/native) selected as "chat".
    ChatDictation(const std::string& model, std::function<void(AppSettings&)> change = {}) {
        kestrune::native::set_library_path(test_support::native_shipped_path());
        if (auto started = kestrune::native::init_backends_default(); !started)
            throw std::runtime_error(started.error().text());
        if (!pulse_.error().empty()) throw std::runtime_error("PulseAudio: " + pulse_.error());
        pulse_.pactl({"set-default-source", "testsrc"});
        pulse_.pactl({"set-default-sink", "testsink"});
        pulse_.start_live_microphone();
        env_.set("PULSE_SERVER", pulse_.address());

        fs::create_directories(dir / "models");
        fs::copy_file(test_support::fixtures_dir() / "native" / model, dir / "models" / "chat.gguf");
        open_settings_store(dir.path());
        update_settings([&](AppSettings& s) {
            s.selected_model = "chat";
            s.selected_language = "en";
            s.audio_feedback = false;
            s.live_typing = LiveTypingMode::Smooth;
            if (change) change(s);
        });

        editor = desktop->add_window("editor");
        desktop->focus(editor);
        DeliveryEnv denv;
        denv.desktop = desktop->desktop();
        auto delivery = std::make_shared<TextDelivery>(std::move(denv));
        auto keysim = std::make_shared<KeyboardSimulatorState>(*desktop->desktop().make_key_sim());
        host = std::make_unique<test_support::HeadlessApp>([&](shell::AppBuilder& b) {
            b.invoke_handler(ipc::invoke_handler);
            b.manage(delivery);
            b.manage(keysim);
        });
        std::optional<std::string> failure;
        host->on_main([&] {
            AppDirs dirs;
            dirs.data_dir = dir.path();
            dirs.resource_dir = test_support::source_dir();
            ipc::CommandHostOptions o{dirs, nullptr, {}, nullptr};
            o.live_typing = true;
            o.recording.is_clamshell = [] { return false; };
            if (auto st = ipc::manage_command_state(host->app(), std::move(o)); !st) failure = st.error();
            shell::WindowConfig c;
            c.label = "main";
            c.visible = false;
            if (auto w = host->app().create_window(c); !w) failure = w.error();
        });
        if (failure) throw std::runtime_error(*failure);
        // As at the program's start: the live stream types through the field injector.
        if (!ensure_field_injector(host->app())) throw std::runtime_error("no field injector");
    }
    ~ChatDictation() {
        host.reset();
        close_settings_store();
    }

    ojson call(const std::string& command) {
        return host->driver().invoke_and_wait("main", command, ojson::object(), std::chrono::seconds(120));
    }
    void say(const std::string& text) {
        pulse_.play(test_support::speech_bytes(text, dir.path(), std::chrono::milliseconds(500)));
    }
    std::size_t page_events(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : host->driver().events("main")) n += e.event == name ? 1 : 0;
        return n;
    }
    // Keys or text reached the focused application.
    bool delivered_anything() const { return !desktop->key_log().empty() || !desktop->typed().empty(); }
    // Loads the selected model; its capabilities (streaming) are known from then on.
    void load_model() {
        auto transcription = host->app().state<TranscriptionManager>();
        auto models = host->app().state<ModelManager>();
        transcription->initiate_model_load();
        if (!test_support::eventually([&] {
                auto info = models->get_model_info("chat");
                return info && info->supports_streaming;
            }))
            throw std::runtime_error("the streaming model did not load");
    }
    ojson usage() {
        return host->driver().invoke_and_wait("main", "get_usage_summary", ojson{{"days", 1}})["data"];
    }

    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeDesktop> desktop = test_support::FakeDesktop::create();
    test_support::WindowId editor = 0;
    std::unique_ptr<test_support::HeadlessApp> host;

private:
    test_support::PulseServer pulse_;
    test_support::ScopedEnv env_;
};

ojson ok(ojson data) { return ojson{{"status", "ok"}, {"data", std::move(data)}}; }

TEST(chat_dictation, SpokenPunctuationByTheSettings) {
    struct Row {
        DictationPunctuation punctuation;
        bool layout;
        const char* answer;
    };
    const Row rows[] = {
        {DictationPunctuation::Spoken, false, "Note the dose, twice daily"},
        {DictationPunctuation::Auto, false, "note the dose comma twice daily"},
    };
    for (const auto& row : rows) {
        ChatDictation d("scripted_chat.gguf", [&](AppSettings& s) {
            s.punctuation_mode = row.punctuation;
            s.voice_layout_commands = row.layout;
        });
        EXPECT_EQ(d.call("chat_dictate_start"), ok(nullptr));
        d.say("note the dose comma twice daily");
        EXPECT_EQ(d.call("chat_dictate_stop"), ok(row.answer));
        EXPECT_EQ(d.page_events("stream-text-event"), 0u) << "a batch model streams nothing";
        EXPECT_FALSE(d.delivered_anything());
        EXPECT_EQ(d.desktop->text(d.editor), "") << "chat dictation pastes nothing";
    }
}

TEST(chat_dictation, StreamingModelSendsLiveTextToThePageOnly) {
    ChatDictation d("scripted_chat_stream.gguf");
    d.load_model();
    EXPECT_EQ(d.call("chat_dictate_start"), ok(nullptr));
    d.say("take two tablets");
    ASSERT_TRUE(test_support::eventually([&] { return d.page_events("stream-text-event") > 0; }))
        << "no live text reached the page";
    EXPECT_EQ(d.call("chat_dictate_stop"), ok("take two tablets"));
    EXPECT_FALSE(d.delivered_anything()) << "the live stream typed into the focused application";
    EXPECT_EQ(d.desktop->text(d.editor), "");
    auto transcription = d.host->app().state<TranscriptionManager>();
    EXPECT_FALSE(transcription->stream_worker_running());

    const auto usage = d.usage();
    EXPECT_EQ(usage["dictations"], 1);
    EXPECT_EQ(usage["words_dictated"], 3);
}

TEST(chat_dictation, StopWithoutStartAnswersNothing) {
    ChatDictation d("scripted_chat.gguf");
    EXPECT_EQ(d.call("chat_dictate_stop"), ok(""));
    EXPECT_EQ(d.usage()["dictations"], 0);
}

TEST(chat_dictation, AStartDuringADictationLeavesItsLiveStreamRunning) {
    ChatDictation d("scripted_chat_stream.gguf");
    d.load_model();
    auto audio = d.host->app().state<AudioRecordingManager>();
    auto transcription = d.host->app().state<TranscriptionManager>();
    // What the dictation shortcut starts: a live stream and the recording that feeds it.
    transcription->start_stream();
    ASSERT_TRUE(audio->try_start_recording("transcribe", audio_toolkit::VadMode::Live));
    EXPECT_EQ(d.call("chat_dictate_start"), (ojson{{"status", "error"}, {"error", "Already recording"}}));
    EXPECT_TRUE(transcription->stream_worker_running()) << "the dictation's live stream was stopped";
    EXPECT_TRUE(audio->is_recording());
    d.say("take two tablets");
    EXPECT_TRUE(test_support::eventually([&] { return d.delivered_anything(); })) << "the dictation's live typing went on";
    ASSERT_TRUE(audio->stop_recording("transcribe", audio->operation_generation()));
    const auto finished = transcription->finish_stream();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->value_or(""), "take two tablets") << "the dictation's live stream went on to its end";
}

} // namespace
