#include "manager_fixture.h"

#include "managers/model/model_switch.h"

#include "support/log_capture.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"
#include "support/write_failures.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace model_test;

namespace {

// The transcription manager's side of a switch: a loading flag and a scripted load step.
class FakeTranscription final : public ModelSwitchTarget {
public:
    bool loading = false;
    int finished = 0;
    std::vector<std::string> loads;
    common::Status load_result;
    // What the settings held while the load ran.
    std::string selected_during_load;

    bool try_begin_loading() override {
        if (loading) return false;
        loading = true;
        return true;
    }
    void finish_loading() override {
        loading = false;
        ++finished;
    }
    common::Status load_model(const std::string& id) override {
        EXPECT_TRUE(loading);
        loads.push_back(id);
        selected_during_load = get_settings().selected_model;
        return load_result;
    }
    void unload_other_model(std::string_view) override {}
};

class SwitchTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        write(models() / "ggml-small.bin");
        write(models() / "mine.bin");
        manager = make();
        set([](AppSettings& s) {
            s.selected_model = "small";
            s.onboarding_completed = false;
        });
    }
    std::shared_ptr<ModelManager> manager;
    FakeTranscription transcription;
    test_support::RecordingEmitter events;

    common::Status do_switch(std::string_view id) { return switch_active_model(*manager, transcription, events, id); }
};

} // namespace

TEST_F(SwitchTest, RefusedWhileALoadRuns) {
    transcription.loading = true;
    auto r = do_switch("mine");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Model load already in progress");
    EXPECT_TRUE(transcription.loading);
    EXPECT_EQ(transcription.finished, 0);
    EXPECT_EQ(selected(), "small");
}

TEST_F(SwitchTest, UnknownAndNotDownloadedModels) {
    auto r = do_switch("nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Model not found: nope");
    EXPECT_EQ(transcription.finished, 1);
    EXPECT_FALSE(transcription.loading);

    r = do_switch("turbo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Model not downloaded: turbo");
    EXPECT_EQ(transcription.finished, 2);
    EXPECT_TRUE(transcription.loads.empty());
    EXPECT_EQ(selected(), "small");
    EXPECT_FALSE(get_settings().onboarding_completed);
}

TEST_F(SwitchTest, LoadsAtOnce) {
    ASSERT_TRUE(do_switch("mine"));
    EXPECT_EQ(transcription.loads, std::vector<std::string>{"mine"});
    EXPECT_EQ(transcription.selected_during_load, "mine");
    EXPECT_EQ(selected(), "mine");
    EXPECT_TRUE(get_settings().onboarding_completed);
    EXPECT_EQ(transcription.finished, 1);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(SwitchTest, OnlyStoresTheChoiceWhenModelsUnloadImmediately) {
    set([](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
    test_support::LogCapture logs;
    ASSERT_TRUE(do_switch("mine"));
    EXPECT_TRUE(transcription.loads.empty());
    EXPECT_EQ(selected(), "mine");
    EXPECT_TRUE(get_settings().onboarding_completed);
    auto emitted = events.named("model-state-changed");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].label, "");
    EXPECT_EQ(common::dump_compact(emitted[0].payload),
              R"({"event_type":"selection_changed","model_id":"mine","model_name":"Mine","error":null})");
    EXPECT_EQ(logs.messages(common::log::Level::Info, "corvane::managers::model::model_switch"),
              std::vector<std::string>{"Model selection changed to mine (not loading \u2014 unload set to Immediately)."});
    EXPECT_EQ(transcription.finished, 1);
}

TEST_F(SwitchTest, FailedLoadPutsTheSettingsBack) {
    transcription.load_result = common::err("Failed to load parakeet model mine: model not found: x");
    auto r = do_switch("mine");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to load parakeet model mine: model not found: x");
    EXPECT_EQ(transcription.selected_during_load, "mine");
    EXPECT_EQ(selected(), "small");
    EXPECT_FALSE(get_settings().onboarding_completed);
    EXPECT_EQ(transcription.finished, 1);
    EXPECT_FALSE(transcription.loading);
}

// A choice the disk cannot keep (here a file-size limit far below the settings file) is the
// answer: nothing is loaded, the selection and onboarding stay as stored, and the next start reads
// what the model page shows.
TEST_F(SwitchTest, AChoiceTheDiskCannotKeepIsTheAnswer) {
    ASSERT_TRUE(flush_settings_store());
    common::Status r;
    {
        test_support::FileSizeLimit limit(1000);
        r = do_switch("mine");
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to save settings: Failed to write ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(": File too large")) << r.error();
    EXPECT_TRUE(transcription.loads.empty());
    EXPECT_EQ(selected(), "small");
    EXPECT_FALSE(get_settings().onboarding_completed);
    EXPECT_EQ(transcription.finished, 1);
    ASSERT_TRUE(flush_settings_store());
    SettingsStore again(settings_store().path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                 data / "keys" / "settings.key"});
    EXPECT_EQ(again.get_settings().selected_model, "small") << "the next start";
}

// With models unloaded right after use, the switch loads nothing and the engine of the model chosen
// before goes at once: the next dictation loads the new choice instead of running the old one.
TEST_F(SwitchTest, UnloadsThePreviousEngineWhenModelsUnloadImmediately) {
    write(models() / "moonshine-base" / "model.onnx");
    write(models() / "giga-am-v3-int8" / "model.onnx");
    manager = make();
    TranscriptionEnv env;
    env.settings = [] { return get_settings(); };
    env.onnx_loader = test_support::scripted_loader(std::make_shared<test_support::EngineScript>());
    env.start_idle_watcher = false;
    auto real = *TranscriptionManager::create(model_manager_models(manager), env);
    for (const auto* id : {"moonshine-base", "gigaam-v3-e2e-ctc"}) {
        set([](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Min5; });
        ASSERT_TRUE(switch_active_model(*manager, *real, events, "moonshine-base"));
        ASSERT_EQ(real->get_current_model(), "moonshine-base");
        set([](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
        ASSERT_TRUE(switch_active_model(*manager, *real, events, id));
        // Choosing the loaded model again keeps it.
        EXPECT_EQ(real->is_model_loaded(), std::string_view(id) == "moonshine-base") << id;
        EXPECT_EQ(selected(), id);
    }
}
