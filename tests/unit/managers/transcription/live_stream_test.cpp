// The live stream of a dictation against the test build of the native speech library.
#include "managers/transcription/transcription_manager.h"

#include "support/log_capture.h"
#include "support/native_testbuild.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

using corvane::EngineType;
using common::log::Level;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "corvane::managers::transcription";

// Waits (in real time, bounded) until the condition holds.
template <class F>
bool eventually(F&& f) {
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return f();
}

// Records every live-typing step and how often queued typing was discarded.
class RecordingTyping final : public corvane::LiveTyping {
public:
    Step step(corvane::FieldStream& stream, std::uint32_t flags) override {
        std::lock_guard l(mu);
        steps.push_back(flags);
        stream.commit.typed_text = stream.committed; // hands on everything committed
        return {!stream.committed.empty(), nullptr};
    }
    void discard_queued() override { discards++; }
    std::vector<std::uint32_t> flags() {
        std::lock_guard l(mu);
        return steps;
    }
    std::mutex mu;
    std::vector<std::uint32_t> steps;
    std::atomic<int> discards{0};
};

struct StreamFixture {
    const test_support::NativeTestControls& native = test_support::use_native_testbuild();
    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeModels> models = std::make_shared<test_support::FakeModels>(dir / "models");
    std::shared_ptr<test_support::RecordingEmitter> events = std::make_shared<test_support::RecordingEmitter>();
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<RecordingTyping> typing = std::make_shared<RecordingTyping>();
    std::shared_ptr<test_support::EngineScript> script = std::make_shared<test_support::EngineScript>();
    test_support::SettingsBox settings;
    std::shared_ptr<corvane::TranscriptionManager> manager;

    explicit StreamFixture(std::chrono::nanoseconds finish_timeout = 30s) {
        std::filesystem::create_directories(dir / "models");
        for (auto name : {"stream_basic", "stream_no_pkbs", "stream_no_begin"})
            add(name, test_support::fixtures_dir() / "transcription" / (std::string(name) + ".gguf"));
        add("no_stream", test_support::native_fixture("scripted_no_stream"));
        models->put(test_support::onnx_file_model(dir / "models", "onnx"));
        settings.change([](corvane::AppSettings& s) {
            s.stream_latency = corvane::StreamLatency::Accurate;
            s.live_typing = corvane::LiveTypingMode::Off;
        });
        corvane::TranscriptionEnv env;
        env.events = events;
        env.settings = settings.reader();
        env.clock = clock;
        env.live_typing = typing;
        env.onnx_loader = test_support::scripted_loader(script);
        env.stream_finish_timeout = finish_timeout;
        env.start_idle_watcher = false;
        manager = *corvane::TranscriptionManager::create(models, env);
    }
    void add(const std::string& id, const std::filesystem::path& file) {
        corvane::ModelInfo m;
        m.id = id;
        m.name = id;
        m.filename = id + ".gguf";
        m.engine_type = EngineType::TranscribeCpp;
        m.is_downloaded = true;
        std::filesystem::copy_file(file, dir / "models" / m.filename);
        models->put(m);
    }
    void chunk(bool voiced = true) { manager->stream_audio_tap()->push_audio(std::vector<float>(1600, 0.1f), voiced); }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : events->named("stream-text-event"))
            out.emplace_back(e.payload["committed"].get<std::string>(), e.payload["tentative"].get<std::string>());
        return out;
    }
    bool worker_done() const { return eventually([&] { return !manager->stream_worker_running(); }); }
};

TEST(LiveStream, RoundTripShowsTextAndAnswersTheFinalText) {
    test_support::LogCapture logs;
    StreamFixture f;
    ASSERT_TRUE(f.manager->load_model("stream_basic"));
    f.manager->start_stream();
    ASSERT_TRUE(eventually([&] { return f.manager->stream_active(); }));
    // While the worker holds the engine the model counts as loaded, but a batch run finds none.
    EXPECT_TRUE(f.manager->is_model_loaded());
    auto batch = f.manager->transcribe(std::vector<float>(100, 0.f));
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "Model is not loaded for transcription.");
    for (int i = 0; i < 3; ++i) f.chunk();
    ASSERT_TRUE(eventually([&] { return f.shown().size() == 3; }));
    EXPECT_EQ(f.shown(), (std::vector<std::pair<std::string, std::string>>{
                             {"", "hel"}, {"hello", " the"}, {"hello there", " frie"}}));
    auto text = f.manager->finish_stream();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello there friend");
    EXPECT_EQ(f.manager->take_last_stream_text(), "hello there friend");
    EXPECT_FALSE(f.manager->take_last_stream_text());
    EXPECT_TRUE(f.worker_done());
    EXPECT_EQ(f.manager->get_current_model(), "stream_basic");
    ASSERT_TRUE(f.manager->transcribe(std::vector<float>(100, 0.f))); // the engine is back
    auto info = logs.messages(Level::Info, kTarget);
    auto has = [&](std::string_view prefix) {
        return std::any_of(info.begin(), info.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(has("Live preview: model 'stream_basic' arch='scripted' variant='' supports_streaming=true "
                    "supports_translate=false languages=[\"en\"]"));
    EXPECT_TRUE(has("Live streaming transcription started (model 'stream_basic', backend '"));
    EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const std::string& l) {
        return l.starts_with("Live preview finalized in ") &&
               l.ends_with(", 3 frames fed, 3 updates emitted, 18 chars");
    }));
}

TEST(LiveStream, FinishUnloadsWhenModelsAreUnloadedImmediately) {
    StreamFixture f;
    f.settings.change([](corvane::AppSettings& s) { s.model_unload_timeout = corvane::ModelUnloadTimeout::Immediately; });
    ASSERT_TRUE(f.manager->load_model("stream_basic"));
    f.manager->start_stream();
    f.chunk();
    auto text = f.manager->finish_stream();
    ASSERT_TRUE(text && *text);
    EXPECT_FALSE(f.manager->is_model_loaded());
}

TEST(LiveStream, GeometryFollowsTheLatencyAndTheModel) {
    struct Row {
        corvane::StreamLatency latency;
        const char* model;
        json ext;
        int begins;
    } rows[] = {
        {corvane::StreamLatency::Balanced, "stream_basic",
         {{"tag", "PKBS"}, {"left_context_ms", 10000}, {"chunk_ms", 560}, {"lookahead_ms", 240}}, 2},
        {corvane::StreamLatency::Fast, "stream_basic",
         {{"tag", "PKBS"}, {"left_context_ms", 10000}, {"chunk_ms", 560}, {"lookahead_ms", 0}}, 2},
        {corvane::StreamLatency::Accurate, "stream_basic", nullptr, 1},
        {corvane::StreamLatency::Balanced, "stream_no_pkbs", nullptr, 1},
    };
    for (const auto& r : rows) {
        StreamFixture f;
        f.settings.change([&](corvane::AppSettings& s) { s.stream_latency = r.latency; });
        ASSERT_TRUE(f.manager->load_model(r.model));
        const auto begins_before = f.native.call_count("transcribe_stream_begin");
        f.manager->start_stream();
        ASSERT_TRUE(eventually([&] { return f.manager->stream_active(); }));
        EXPECT_EQ(json::parse(f.native.last_stream_params())["ext"], r.ext) << r.model;
        EXPECT_EQ(f.native.call_count("transcribe_stream_begin") - begins_before, r.begins) << r.model;
        f.manager->cancel_stream();
        EXPECT_TRUE(f.worker_done());
    }
}

TEST(LiveStream, ABeginThatFailsKeepsTheTapAndAnswersNone) {
    test_support::LogCapture logs;
    StreamFixture f;
    f.settings.change([](corvane::AppSettings& s) { s.stream_latency = corvane::StreamLatency::Balanced; });
    ASSERT_TRUE(f.manager->load_model("stream_no_begin"));
    f.manager->start_stream();
    ASSERT_TRUE(eventually([&] { return !logs.messages(Level::Error, kTarget).empty(); }));
    EXPECT_EQ(logs.messages(Level::Warn, kTarget),
              (std::vector<std::string>{"Live preview: stream geometry for Balanced rejected; using model defaults"}));
    auto error = logs.messages(Level::Error, kTarget).front();
    EXPECT_TRUE(error.starts_with("Failed to begin stream: unsupported request: stream begin: ")) << error;
    EXPECT_TRUE(f.manager->stream_audio_tap()->is_active()); // the recorder keeps forwarding
    f.chunk();
    auto text = f.manager->finish_stream();
    ASSERT_TRUE(text);
    EXPECT_FALSE(*text);
    EXPECT_TRUE(f.worker_done());
    EXPECT_TRUE(f.manager->is_model_loaded());
}

TEST(LiveStream, GiveUpPathsAnswerNoneAndKeepTheModel) {
    struct Row {
        const char* model; // empty: nothing loaded
        std::string info;
    } rows[] = {
        {"onnx", "Live preview: model 'onnx' is not a kestrune-native model; streaming is unavailable, using batch "
                 "transcription"},
        {"no_stream", "Live preview: model 'no_stream' arch='scripted' variant='' supports_streaming=false "
                      "supports_translate=false languages=[]"},
        {"", "Live preview: model '' was unloaded before streaming could begin; falling back to batch transcription"},
    };
    for (const auto& r : rows) {
        test_support::LogCapture logs;
        StreamFixture f;
        if (*r.model) {
            ASSERT_TRUE(f.manager->load_model(r.model));
        }
        f.manager->start_stream();
        ASSERT_TRUE(eventually([&] { return !f.manager->stream_audio_tap()->is_active(); })) << r.model;
        auto info = logs.messages(Level::Info, kTarget);
        EXPECT_NE(std::find(info.begin(), info.end(), r.info), info.end()) << r.model;
        f.chunk(); // dropped: the tap is closed
        auto text = f.manager->finish_stream();
        ASSERT_TRUE(text);
        EXPECT_FALSE(*text) << r.model;
        EXPECT_TRUE(f.worker_done());
        EXPECT_EQ(f.manager->is_model_loaded(), *r.model != 0) << r.model;
        EXPECT_FALSE(f.manager->stream_active());
    }
}

TEST(LiveStream, ASecondStartIsRefusedAndCancelTwiceIsHarmless) {
    test_support::LogCapture logs;
    StreamFixture f;
    ASSERT_TRUE(f.manager->load_model("stream_basic"));
    f.manager->start_stream();
    f.manager->start_stream();
    EXPECT_EQ(logs.messages(Level::Warn, kTarget),
              (std::vector<std::string>{"start_stream called while a stream worker is already active"}));
    ASSERT_TRUE(eventually([&] { return f.manager->stream_active(); }));
    f.manager->cancel_stream();
    f.manager->cancel_stream();
    EXPECT_EQ(f.typing->discards.load(), 2);
    EXPECT_FALSE(f.manager->stream_active());
    EXPECT_TRUE(f.worker_done());
    EXPECT_TRUE(f.manager->is_model_loaded());
    auto after = f.manager->finish_stream(); // no stream any more
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

TEST(LiveStream, FinishGivesUpAfterItsTimeoutAndTheSlotStaysOwnedUntilTheWorkerEnds) {
    test_support::LogCapture logs;
    StreamFixture f(50ms);
    ASSERT_TRUE(f.manager->load_model("stream_basic"));
    ASSERT_TRUE(f.manager->try_begin_loading()); // a model switch holds the worker back
    f.manager->start_stream();
    f.chunk();
    auto text = f.manager->finish_stream();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Timed out waiting 50ms for live transcription to finalize");
    EXPECT_FALSE(f.manager->stream_active());
    f.manager->start_stream();
    EXPECT_EQ(logs.messages(Level::Warn, kTarget),
              (std::vector<std::string>{"start_stream called while a stream worker is already active"}));
    f.manager->finish_loading();
    EXPECT_TRUE(f.worker_done()); // it fed the chunk, finished into the dropped reply and ended
    EXPECT_TRUE(f.manager->is_model_loaded());
}

TEST(LiveStream, SilenceSettlesTheTextAndChatDictationTypesNothing) {
    StreamFixture f;
    f.settings.change([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Smooth; });
    ASSERT_TRUE(f.manager->load_model("stream_basic"));
    f.manager->start_stream();
    ASSERT_TRUE(eventually([&] { return f.manager->stream_active(); }));
    f.chunk(false);
    f.chunk(false); // committed "hello": typed in the next step, throttled afterwards
    ASSERT_TRUE(eventually([&] { return !f.typing->flags().empty(); }));
    const std::uint32_t words = corvane::kFlagPunctuationCompletesWord | corvane::kFlagCleanWordCompletes;
    EXPECT_EQ(f.typing->flags().front(), words); // no silence yet, committed audio unchanged
    // Unvoiced chunks do not move the voice time: 300 ms of them settle, 600 ms raise the long pause.
    f.clock->advance(300ms);
    ASSERT_TRUE(eventually([&] { return (f.typing->flags().back() & corvane::kFlagSettled) != 0; }));
    f.clock->advance(300ms);
    ASSERT_TRUE(eventually([&] { return (f.typing->flags().back() & corvane::kFlagLongPause) != 0; }));
    // The overlay keeps the typed text as its committed part.
    ASSERT_TRUE(eventually([&] { return f.manager->field_stream().commit.typed_text == "hello"; }));
    f.manager->set_chat_dictation_active(true);
    std::this_thread::sleep_for(100ms); // a pass or two of the worker
    const auto steps = f.typing->flags().size();
    f.clock->advance(1s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.typing->flags().size(), steps);
    f.manager->cancel_stream();
    EXPECT_TRUE(f.worker_done());
}

} // namespace
