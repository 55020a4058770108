// Recording names from the front end and from stored rows never reach a file outside the
// recordings folder.
#include "commands/history.h"
#include "common/files.h"
#include "common/log.h"
#include "support/history_store.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace fs = std::filesystem;
using test_support::HistoryStore;

TEST(HistoryPaths, AnswersOnlyForANameARowOwns) {
    HistoryStore store;
    store.manager();
    store.insert_row("corvane-1.wav", 1);
    auto owned = store.manager().get_audio_file_path("corvane-1.wav");
    ASSERT_TRUE(owned) << owned.error();
    EXPECT_EQ(*owned, store.recordings() / "corvane-1.wav");
    // A stored name that breaks the rule is not answered either.
    store.insert_row("../x.wav", 2);
    const std::vector<std::string> names = {"../x.wav", "/etc/passwd", "a/b.wav", ".", "..", "",
                                            std::string("a\0b.wav", 7), "corvane-2.wav"};
    for (const auto& name : names) {
        auto refused = store.manager().get_audio_file_path(name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "Invalid file path");
    }
}

struct Hostile {
    std::string name;
    std::string stored; // the row's file name
    bool link;          // a link by that name inside the recordings folder points at the sentinel
};
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }


class HistoryPathsHostileRow : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override {
        store.manager();
        std::ofstream(sentinel()) << "keep me";
        if (GetParam().link) fs::create_symlink(sentinel(), store.recordings() / GetParam().stored);
        id = store.insert_row(GetParam().stored, 1);
    }
    fs::path sentinel() const { return store.outside() / "victim"; }
    void expect_sentinel_intact() {
        EXPECT_EQ(common::read_file(sentinel()).value_or(""), "keep me");
    }
    HistoryStore store;
    std::int64_t id = 0;
};

TEST_P(HistoryPathsHostileRow, DeleteRemovesTheRowAndNothingOutside) {
    test_support::LogCapture logs;
    ASSERT_TRUE(store.manager().delete_entry(id));
    EXPECT_FALSE(store.manager().get_entry_by_id(id).value());
    expect_sentinel_intact();
    if (GetParam().link) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(store.recordings() / GetParam().stored))) << "the link itself goes";
    } else {
        const auto warnings = logs.messages(common::log::Level::Warn, "corvane::managers::history");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(std::to_string(id)), std::string::npos) << warnings[0];
    }
}

TEST_P(HistoryPathsHostileRow, RetentionRemovesTheRowAndNothingOutside) {
    store.settings.change([](corvane::AppSettings& s) {
        s.recording_retention_period = corvane::RecordingRetentionPeriod::PreserveLimit;
        s.history_limit = 0;
    });
    ASSERT_TRUE(store.manager().cleanup_old_entries());
    EXPECT_FALSE(store.manager().get_entry_by_id(id).value());
    expect_sentinel_intact();
}

TEST_P(HistoryPathsHostileRow, RetryLeavesTheOutsideFileAlone) {
    corvane::commands::RetryEnv env;
    env.transcribe = [](std::vector<float>) -> common::Result<std::string> { return "words"; };
    auto retried = corvane::commands::retranscribe_entry(store.manager(), id, env);
    ASSERT_FALSE(retried);
    if (GetParam().link) {
        EXPECT_TRUE(retried.error().starts_with("Failed to load audio: ")) << "a link is refused: " << retried.error();
    } else {
        EXPECT_EQ(retried.error(), "Failed to load audio: invalid file name");
    }
    expect_sentinel_intact();
    EXPECT_EQ(store.manager().get_entry_by_id(id).value()->transcription_text, "text");
}

INSTANTIATE_TEST_SUITE_P(Rows, HistoryPathsHostileRow,
                         ::testing::Values(Hostile{"ParentPath", "../../victim", false},
                                           Hostile{"LinkToAnOutsideFile", "link.wav", true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
