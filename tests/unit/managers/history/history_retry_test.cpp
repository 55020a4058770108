// Transcribing a stored recording again, with a scripted transcription side and generated WAVs.
#include "commands/history.h"
#include "managers/transcription/transcription_manager.h"
#include "support/history_store.h"
#include "support/wav_files.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;
using test_support::HistoryStore;

class HistoryRetry : public ::testing::Test {
protected:
    void SetUp() override {
        store.manager();
        id = store.insert_row("corvane-1.wav", 5, "");
        auto db = store.db();
        db.exec(fmt::format("UPDATE transcription_history SET saved = 1, post_processed_text = 'old', "
                            "post_process_prompt = 'prompt', post_process_requested = 1 WHERE id = {}",
                            id));
        before = *store.manager().get_entry_by_id(id).value();
        env.initiate_model_load = [this] { ++loads; };
        env.transcribe = [this](std::vector<float> samples) -> common::Result<std::string> {
            heard = samples.size();
            return answer;
        };
    }
    void write_speech(std::size_t samples = 1600) {
        test_support::write_wav(store.recordings() / "corvane-1.wav", 16000, 1, SF_FORMAT_PCM_16,
                                std::vector<float>(samples, 0.25f));
    }
    common::Status retry() { return corvane::commands::retranscribe_entry(store.manager(), id, env); }
    corvane::HistoryEntry now() { return *store.manager().get_entry_by_id(id).value(); }

    HistoryStore store;
    std::int64_t id = 0;
    corvane::HistoryEntry before;
    corvane::commands::RetryEnv env;
    common::Result<std::string> answer = std::string("recognised words");
    std::size_t heard = 0;
    int loads = 0;
};

TEST_F(HistoryRetry, FillsTheTextKeepsTheRestAndClearsTheOldExtras) {
    write_speech();
    bool asked_post_processing = false;
    env.output = [&](const std::string& text, bool requested) {
        asked_post_processing = requested;
        return corvane::commands::passthrough_output(text, requested);
    };
    ASSERT_TRUE(retry());
    EXPECT_EQ(heard, 1600u);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(asked_post_processing);
    auto after = now();
    auto expected = before;
    expected.transcription_text = "recognised words";
    expected.post_processed_text = std::nullopt;
    expected.post_process_prompt = std::nullopt;
    EXPECT_EQ(after, expected);
    const auto events = store.events->named("history-update-payload");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, corvane::ipc::encode(corvane::HistoryUpdatePayload::updated(expected)));
}

TEST_F(HistoryRetry, KeepsWhatTheOutputStepProduces) {
    write_speech();
    env.output = [](const std::string& text, bool) {
        return corvane::commands::TranscriptionOutput{text, "Processed.", "the prompt"};
    };
    ASSERT_TRUE(retry());
    EXPECT_EQ(now().post_processed_text, "Processed.");
    EXPECT_EQ(now().post_process_prompt, "the prompt");
}

TEST_F(HistoryRetry, FailuresLeaveTheRowAsItWas) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error; // the whole text, or its start when it ends with "…"
    };
    const fs::path wav = store.recordings() / "corvane-1.wav";
    const std::vector<Case> cases = {
        {"missing file", [] {}, "Failed to load audio: …"},
        {"empty file", [&] { std::ofstream(wav).flush(); }, "Failed to load audio: …"},
        {"a FIFO in its place", [&] { ASSERT_EQ(::mkfifo(wav.c_str(), 0600), 0); }, "Failed to load audio: …"},
        {"no samples", [&] { write_speech(0); }, "Recording has no audio samples"},
        {"silence", [&] { write_speech(); answer = std::string(); }, "Recording contains no speech"},
        {"engine error", [&] { write_speech(); answer = common::err("Model not downloaded"); }, "Model not downloaded"},
        {"engine throws",
         [&] {
             write_speech();
             env.transcribe = [](std::vector<float>) -> common::Result<std::string> {
                 throw std::runtime_error("engine fault");
             };
         },
         "Transcription task panicked: engine fault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(wav);
        c.arrange();
        auto failed = retry();
        ASSERT_FALSE(failed);
        if (c.error.ends_with("…"))
            EXPECT_TRUE(failed.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
                << failed.error();
        else
            EXPECT_EQ(failed.error(), c.error);
        EXPECT_EQ(now(), before);
    }
    EXPECT_TRUE(store.events->named("history-update-payload").empty());
}

TEST_F(HistoryRetry, AnEntryDeletedDuringTheRunIsReportedAndNotWritten) {
    write_speech();
    env.transcribe = [this](std::vector<float>) -> common::Result<std::string> {
        EXPECT_TRUE(store.manager().delete_entry(id));
        store.events->clear();
        return std::string("late words");
    };
    auto failed = retry();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fmt::format("History entry {} not found", id));
    EXPECT_TRUE(store.events->named("history-update-payload").empty());
}

TEST_F(HistoryRetry, RunsThroughTheProgramsTranscriptionManager) {
    write_speech(16000);
    auto models = std::make_shared<test_support::FakeModels>(store.outside() / "models");
    models->put(test_support::onnx_file_model(store.outside() / "models", "a"));
    test_support::SettingsBox settings;
    settings.change([](corvane::AppSettings& s) { s.selected_model = "a"; });
    auto script = std::make_shared<test_support::EngineScript>();
    script->text = "from the engine";
    corvane::TranscriptionEnv tenv;
    tenv.settings = settings.reader();
    tenv.clock = store.clock;
    tenv.onnx_loader = test_support::scripted_loader(script);
    tenv.start_idle_watcher = false;
    auto transcription = corvane::TranscriptionManager::create(models, tenv).value();
    ASSERT_TRUE(corvane::commands::retranscribe_entry(store.manager(), id, corvane::commands::retry_env(transcription)));
    EXPECT_EQ(now().transcription_text, "from the engine");
    EXPECT_EQ(script->runs, 1);
}

TEST_F(HistoryRetry, AMissingEntryIsReported) {
    auto failed = corvane::commands::retranscribe_entry(store.manager(), id + 100, env);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fmt::format("History entry {} not found", id + 100));
}

} // namespace
