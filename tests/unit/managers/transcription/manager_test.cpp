#include "managers/transcription/transcription_manager.h"

#include "common/redact.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace {

using corvane::EngineType;
using corvane::ModelStateEvent;
using common::log::Level;
using namespace std::chrono_literals;
using test_support::EngineScript;

constexpr std::string_view kTarget = "corvane::managers::transcription";

struct Fixture {
    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeModels> models = std::make_shared<test_support::FakeModels>(dir / "models");
    std::shared_ptr<test_support::RecordingEmitter> events = std::make_shared<test_support::RecordingEmitter>();
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::shared_ptr<EngineScript> gate; // when set, loads wait for it
    test_support::SettingsBox settings;
    bool recording = false;
    std::shared_ptr<corvane::TranscriptionManager> manager;

    explicit Fixture(bool watcher = false) {
        models->put(test_support::onnx_file_model(dir / "models", "a"));
        models->put(test_support::onnx_file_model(dir / "models", "b"));
        settings.change([](corvane::AppSettings& s) { s.selected_model = "a"; });
        make(watcher);
    }
    void make(bool watcher) {
        corvane::TranscriptionEnv env;
        env.events = events;
        env.settings = settings.reader();
        env.is_recording = [this] { return recording; };
        env.clock = clock;
        env.onnx_loader = [this](kestrune::OnnxFamily t, const std::filesystem::path& p) {
            return test_support::scripted_loader(script, gate)(t, p);
        };
        env.start_idle_watcher = watcher;
        manager = *corvane::TranscriptionManager::create(models, env);
    }
    std::vector<ModelStateEvent> states() const {
        std::vector<ModelStateEvent> out;
        for (const auto& e : events->named("model-state-changed")) {
            auto opt = [&](const char* k) -> std::optional<std::string> {
                if (e.payload[k].is_null()) return std::nullopt;
                return e.payload[k].get<std::string>();
            };
            out.push_back({e.payload["event_type"].get<std::string>(), opt("model_id"), opt("model_name"), opt("error")});
        }
        return out;
    }
    void wait_idle_load() {
        // The background load clears the flag when it ends.
        while (manager->is_loading()) std::this_thread::sleep_for(1ms);
    }
};

ModelStateEvent started(std::string id) { return {"loading_started", id, std::nullopt, std::nullopt}; }
ModelStateEvent completed(std::string id) { return {"loading_completed", id, "Model " + id, std::nullopt}; }
ModelStateEvent failed(std::string id, std::optional<std::string> name, std::string error) {
    return {"loading_failed", id, name, error};
}
const ModelStateEvent kUnloaded{"unloaded", std::nullopt, std::nullopt, std::nullopt};

std::vector<float> one_second() { return std::vector<float>(16000, 0.01f); }

// ---- loading ------------------------------------------------------------------------------------

TEST(ModelLoading, EveryAttemptEndsWithATerminalEvent) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::string id;
        std::string error;
        bool named;
    };
    const Row rows[] = {
        {"unknown id", [](Fixture&) {}, "zzz", "Model not found: zzz", false},
        {"not downloaded",
         [](Fixture& f) {
             auto m = *f.models->get_model_info("b");
             m.is_downloaded = false;
             f.models->put(m);
         },
         "b", "Model not downloaded", true},
        {"download running",
         [](Fixture& f) {
             auto m = *f.models->get_model_info("b");
             m.is_downloading = true;
             f.models->put(m);
         },
         "b", "Model is currently downloading: b", true},
        {"partial file beside the complete one",
         [](Fixture& f) { std::ofstream(f.dir / "models" / "b.onnx.partial") << "x"; }, "b",
         "Complete model file not found: b", true},
        {"file missing", [](Fixture& f) { std::filesystem::remove(f.dir / "models" / "b.onnx"); }, "b",
         "Complete model file not found: b", true},
        {"directory model missing",
         [](Fixture& f) {
             auto m = *f.models->get_model_info("b");
             m.is_directory = true;
             m.filename = "b-folder";
             f.models->put(m);
         },
         "b", "Complete model directory not found: b", true},
        {"hub file missing",
         [](Fixture& f) {
             auto m = *f.models->get_model_info("b");
             m.source.value = corvane::ModelSource::HuggingFace{"org/repo", "main"};
             f.models->put(m);
         },
         "b", "Complete model file not found in HF cache: b", true},
        {"loader failure", [](Fixture& f) { f.script->load_fail = "inference error: bad graph"; }, "b",
         "Failed to load parakeet model b: inference error: bad graph", true},
    };
    for (const auto& row : rows) {
        Fixture f;
        ASSERT_TRUE(f.manager->load_model("a"));
        f.events->clear();
        row.arrange(f);
        auto r = f.manager->load_model(row.id);
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error(), row.error) << row.name;
        EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{
                                  started(row.id), failed(row.id, row.named ? std::optional<std::string>("Model " + row.id)
                                                                            : std::nullopt,
                                                          row.error)}))
            << row.name;
        // Failures before the engine is built keep the previous model; a loader failure has
        // already released it.
        const bool previous_kept = std::string_view(row.name) != "loader failure";
        EXPECT_EQ(f.manager->get_current_model(), previous_kept ? std::optional<std::string>("a") : std::nullopt)
            << row.name;
        EXPECT_EQ(f.manager->is_model_loaded(), previous_kept) << row.name;
    }
}

TEST(ModelLoading, SuccessReplacesTheEngineAndUsesTheBundledPath) {
    Fixture f;
    f.models->set_bundled("b", f.dir / "bundled" / "b-model");
    ASSERT_TRUE(f.manager->load_model("a"));
    ASSERT_TRUE(f.manager->load_model("b"));
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{started("a"), completed("a"), started("b"), completed("b")}));
    EXPECT_EQ(f.manager->get_current_model(), "b");
    EXPECT_EQ(f.manager->bound_backend(), "onnx");
    EXPECT_EQ(f.script->loaded_paths,
              (std::vector<std::filesystem::path>{f.dir / "models" / "a.onnx", f.dir / "bundled" / "b-model"}));
}

TEST(ModelLoading, BackgroundLoadStartsOnlyWhenNeeded) {
    Fixture f;
    f.manager->initiate_model_load();
    f.wait_idle_load();
    EXPECT_EQ(f.manager->get_current_model(), "a");
    f.events->clear();

    // Loaded, selected, no reload pending: nothing happens.
    f.manager->initiate_model_load();
    f.wait_idle_load();
    EXPECT_TRUE(f.states().empty());

    // A pending reload reloads the loaded model and clears the flag when the load begins.
    f.manager->request_reload();
    f.manager->initiate_model_load();
    f.wait_idle_load();
    EXPECT_FALSE(f.manager->reload_pending());
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{started("a"), completed("a")}));
    f.events->clear();

    // The selection changed while another model stays loaded: the selection is loaded.
    f.settings.change([](corvane::AppSettings& s) { s.selected_model = "b"; });
    f.manager->initiate_model_load();
    f.wait_idle_load();
    EXPECT_EQ(f.manager->get_current_model(), "b");
}

TEST(ModelLoading, ASecondLoadRequestWhileOneRunsStartsNoThread) {
    Fixture f;
    f.gate = std::make_shared<EngineScript>();
    f.gate->hold = true;
    f.manager->initiate_model_load();
    f.gate->wait_running();
    EXPECT_FALSE(f.manager->try_begin_loading());
    f.manager->initiate_model_load();
    f.gate->release();
    f.wait_idle_load();
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{started("a"), completed("a")}));
}

TEST(ModelLoading, UnloadWithNothingLoadedStillAnnouncesIt) {
    test_support::LogCapture logs;
    Fixture f;
    f.manager->unload_model();
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{kUnloaded}));
    auto debug = logs.messages(Level::Debug, kTarget);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "Starting to unload model");
    EXPECT_EQ(debug[1], "Model unloaded manually (took 0ms)");
}

TEST(ModelLoading, UnloadOtherModelKeepsTheSelection) {
    Fixture f;
    ASSERT_TRUE(f.manager->load_model("a"));
    f.manager->unload_other_model("a");
    EXPECT_TRUE(f.manager->is_model_loaded());
    f.manager->unload_other_model("b");
    EXPECT_FALSE(f.manager->is_model_loaded());
}

// ---- batch transcription ------------------------------------------------------------------------

TEST(BatchTranscription, EmptyRecordingNeedsNoModel) {
    test_support::LogCapture logs;
    Fixture f;
    f.settings.change([](corvane::AppSettings& s) { s.model_unload_timeout = corvane::ModelUnloadTimeout::Immediately; });
    EXPECT_EQ(f.manager->transcribe({}), "");
    ASSERT_TRUE(f.manager->load_model("a"));
    EXPECT_EQ(f.manager->transcribe({}), "");
    EXPECT_FALSE(f.manager->is_model_loaded());
    EXPECT_EQ(logs.messages(Level::Info, kTarget).back(), "Immediately unloading model after empty audio");
    EXPECT_EQ(f.script->runs, 0);
}

TEST(BatchTranscription, NoModelIsAnError) {
    Fixture f;
    auto r = f.manager->transcribe(one_second());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Model is not loaded for transcription.");
}

TEST(BatchTranscription, WaitsForALoadInProgress) {
    Fixture f;
    f.gate = std::make_shared<EngineScript>();
    f.gate->hold = true;
    f.manager->initiate_model_load();
    f.gate->wait_running();
    auto result = std::async(std::launch::async, [&] { return f.manager->transcribe(one_second()); });
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    f.gate->release();
    auto r = result.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "scripted text");
}

TEST(BatchTranscription, CleansLogsRedactedAndResolvesTheLanguage) {
    test_support::LogCapture logs;
    Fixture f;
    auto m = *f.models->get_model_info("a");
    m.supported_languages = {"en", "de"};
    m.supports_language_detection = false;
    f.models->put(m);
    f.settings.change([](corvane::AppSettings& s) {
        s.selected_language = "fr";
        s.translate_to_english = true;
    });
    f.script->text = "  hello \t wide  world ";
    ASSERT_TRUE(f.manager->load_model("a"));
    common::set_log_content(false);
    auto r = f.manager->transcribe(one_second());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "hello wide world");
    EXPECT_EQ(f.script->languages, (std::vector<std::string>{"en"}));
    auto info = logs.messages(Level::Info, kTarget);
    EXPECT_EQ(info.back(), "Transcription result: [redacted: 16 chars]");
    EXPECT_EQ(info[info.size() - 2], "Transcription completed in 0.00s for 1.00s of audio (0.00x real-time) (translated)");
    auto debug = logs.messages(Level::Debug, kTarget);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Language intent 'fr' resolved to 'en' for model 'a'"), debug.end());
    EXPECT_TRUE(f.manager->is_model_loaded()); // put back after the run
}

TEST(BatchTranscription, EngineErrorKeepsTheModel) {
    Fixture f;
    f.script->fail = "No transcription result returned";
    ASSERT_TRUE(f.manager->load_model("a"));
    auto r = f.manager->transcribe(one_second());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Parakeet transcription failed: inference error: No transcription result returned");
    EXPECT_TRUE(f.manager->is_model_loaded());
}

TEST(BatchTranscription, AnEngineExceptionUnloadsTheModel) {
    test_support::LogCapture logs;
    Fixture f;
    f.script->throw_what = "tensor exploded";
    ASSERT_TRUE(f.manager->load_model("a"));
    f.events->clear();
    auto r = f.manager->transcribe(one_second());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Transcription engine panicked: tensor exploded. The model has been unloaded and will reload on next attempt.");
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{
                              {"unloaded", std::nullopt, std::nullopt, "Engine panicked: tensor exploded"}}));
    EXPECT_EQ(logs.messages(Level::Error, kTarget),
              (std::vector<std::string>{"Transcription engine panicked: tensor exploded. Model has been unloaded."}));
    EXPECT_FALSE(f.manager->get_current_model());
    auto again = f.manager->transcribe(one_second());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Model is not loaded for transcription.");
}

TEST(BatchTranscription, AStaleEngineIsDroppedAndTheNewModelStays) {
    test_support::LogCapture logs;
    Fixture f;
    ASSERT_TRUE(f.manager->load_model("a"));
    f.script->hold = true;
    auto result = std::async(std::launch::async, [&] { return f.manager->transcribe(one_second()); });
    f.script->wait_running();
    // While "a" runs, a second call finds no engine and "b" is loaded.
    auto second = f.manager->transcribe(one_second());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Model is not loaded for transcription.");
    ASSERT_TRUE(f.manager->load_model("b"));
    f.script->release();
    ASSERT_TRUE(result.get());
    EXPECT_EQ(f.manager->get_current_model(), "b");
    EXPECT_TRUE(f.manager->is_model_loaded());
    auto info = logs.messages(Level::Info, kTarget);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Model changed/unloaded during transcription; dropping stale engine (was 'a')"),
              info.end());
    // The model "b" really runs next time.
    ASSERT_TRUE(f.manager->transcribe(one_second()));
}

TEST(BatchTranscription, UnloadDuringARunLeavesNothingLoaded) {
    Fixture f;
    ASSERT_TRUE(f.manager->load_model("a"));
    f.script->hold = true;
    auto result = std::async(std::launch::async, [&] { return f.manager->transcribe(one_second()); });
    f.script->wait_running();
    f.manager->unload_model();
    f.script->release();
    ASSERT_TRUE(result.get());
    EXPECT_FALSE(f.manager->is_model_loaded());
    EXPECT_FALSE(f.manager->get_current_model());
}

TEST(BatchTranscription, ImmediateUnloadFollowsTheSetting) {
    for (auto timeout : {corvane::ModelUnloadTimeout::Immediately, corvane::ModelUnloadTimeout::Min5}) {
        test_support::LogCapture logs;
        Fixture f;
        f.settings.change([&](corvane::AppSettings& s) { s.model_unload_timeout = timeout; });
        ASSERT_TRUE(f.manager->load_model("a"));
        ASSERT_TRUE(f.manager->transcribe(one_second()));
        const bool immediate = timeout == corvane::ModelUnloadTimeout::Immediately;
        EXPECT_EQ(f.manager->is_model_loaded(), !immediate);
        auto info = logs.messages(Level::Info, kTarget);
        EXPECT_EQ(info.back() == "Immediately unloading model after transcription", immediate);
    }
}

// ---- idle unload --------------------------------------------------------------------------------

TEST(IdleWatcher, UnloadsOnlyAfterTheLimitHasPassedStrictly) {
    test_support::LogCapture logs;
    Fixture f;
    f.settings.change([](corvane::AppSettings& s) { s.model_unload_timeout = corvane::ModelUnloadTimeout::Sec15; });
    ASSERT_TRUE(f.manager->load_model("a"));
    f.events->clear();
    logs.clear();
    f.clock->advance(15000ms);
    f.manager->idle_watcher_tick();
    EXPECT_TRUE(f.manager->is_model_loaded());
    f.clock->advance(1ms);
    f.manager->idle_watcher_tick();
    EXPECT_FALSE(f.manager->is_model_loaded());
    EXPECT_EQ(f.states(), (std::vector<ModelStateEvent>{kUnloaded}));
    EXPECT_EQ(logs.messages(Level::Info, kTarget),
              (std::vector<std::string>{"Model idle for 15s (limit: 15s), unloading",
                                        "Model unloaded due to inactivity (took 0ms)"}));
}

TEST(IdleWatcher, NeverImmediatelyRecordingAndNothingLoaded) {
    struct Row {
        corvane::ModelUnloadTimeout timeout;
        bool recording;
        bool load;
        bool unloaded_event;
        bool activity_refreshed;
    };
    using T = corvane::ModelUnloadTimeout;
    const Row rows[] = {
        {T::Never, false, true, false, false},
        {T::Immediately, true, true, false, false},
        {T::Never, true, true, false, true},
        {T::Min2, true, true, false, true},
        {T::Min2, false, false, false, false},
        {T::Min2, false, true, true, false},
    };
    for (const auto& row : rows) {
        Fixture f;
        f.settings.change([&](corvane::AppSettings& s) { s.model_unload_timeout = row.timeout; });
        if (row.load) {
            ASSERT_TRUE(f.manager->load_model("a"));
        }
        f.events->clear();
        f.recording = row.recording;
        f.clock->advance(std::chrono::hours(2));
        const auto before = f.manager->last_activity_ms();
        f.manager->idle_watcher_tick();
        EXPECT_EQ(!f.states().empty(), row.unloaded_event);
        EXPECT_EQ(f.manager->last_activity_ms() != before, row.activity_refreshed);
    }
}

TEST(IdleWatcher, TheThreadTicksOnItsInjectedClock) {
    Fixture f(true);
    f.settings.change([](corvane::AppSettings& s) { s.model_unload_timeout = corvane::ModelUnloadTimeout::Sec15; });
    ASSERT_TRUE(f.manager->load_model("a"));
    // Turns come every 10 s of the fake clock; the model goes at the first turn past 15 s.
    while (f.manager->is_model_loaded()) {
        while (f.clock->sleepers() == 0) std::this_thread::sleep_for(1ms);
        f.clock->advance(10s);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(f.states().back(), kUnloaded);
}

TEST(IdleWatcher, TheLastReleaseStopsAndJoinsTheThread) {
    test_support::LogCapture logs;
    Fixture f(true);
    while (f.clock->sleepers() == 0) std::this_thread::sleep_for(1ms); // waiting for its first turn
    f.manager.reset();
    EXPECT_EQ(logs.messages(Level::Debug, kTarget),
              (std::vector<std::string>{"Idle watcher thread started", "Idle watcher thread shutting down gracefully",
                                        "Idle watcher thread joined successfully"}));
}

} // namespace

namespace {

TEST(BatchTranscription, SyntheticOnnxModelThroughTheRealLoader) {
    test_support::TempDir dir;
    auto models = std::make_shared<test_support::FakeModels>(dir / "models");
    models->put(test_support::fixture_model(dir / "models", "moon", EngineType::Moonshine,
                                            test_support::fixtures_dir() / "moonshine"));
    test_support::SettingsBox settings;
    corvane::TranscriptionEnv env;
    env.settings = settings.reader();
    env.start_idle_watcher = false;
    auto manager = *corvane::TranscriptionManager::create(models, env);
    ASSERT_TRUE(manager->load_model("moon"));
    auto text = manager->transcribe(std::vector<float>(32000, 0.05f));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Hello world \u20ac");
    // Too short for the family: its own error inside the family's message.
    auto shortest = manager->transcribe(std::vector<float>(800, 0.05f));
    ASSERT_FALSE(shortest);
    EXPECT_EQ(shortest.error(),
              "Moonshine transcription failed: inference error: Audio duration must be between 0.1s and 64s, got 0.05s");
}

} // namespace
