// The library's log lines reach the program's log: line ends, levels, redaction.
#include "support/native_testbuild.h"

#include "kestrune/native/logging.h"

#include "common/log.h"
#include "common/redact.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using common::log::Level;

struct Record {
    Level level;
    std::string target;
    std::string message;
};

std::mutex g_mu;
std::vector<Record> g_records;

bool everything(Level, std::string_view) { return true; }
bool info_and_above(Level level, std::string_view) { return level <= Level::Info; }
void capture(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mu);
    g_records.push_back({level, std::string(target), std::string(message)});
}

class NativeLogging : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        common::log::install(&everything, &capture);
        saved_ = common::log_content();
        common::set_log_content(true);
    }
    void TearDown() override {
        common::log::install(nullptr, nullptr);
        common::set_log_content(saved_);
    }
    std::vector<Record> take() {
        std::lock_guard lock(g_mu);
        auto out = std::move(g_records);
        g_records.clear();
        return out;
    }
    bool saved_ = false;
};

struct LineCase {
    uint32_t level;
    const char* text;
    std::optional<Level> expected_level; // nullopt: dropped
    std::string expected;
};

TEST_F(NativeLogging, LinesLoseTrailingLineFeedsAndUnknownLevelsAreDropped) {
    const LineCase cases[] = {
        {1, "backend ready\n", Level::Info, "backend ready"},
        {2, "two line feeds\n\n", Level::Warn, "two line feeds"},
        {3, "\r\n", Level::Error, "\r"},
        {4, "debug detail", Level::Debug, "debug detail"},
        {5, "continued\n", Level::Info, "continued"},
        {1, "bad \xFF byte\n", Level::Info, "bad \xEF\xBF\xBD byte"},
        {0, "level zero\n", std::nullopt, ""},
        {6, "level six\n", std::nullopt, ""},
        {1, nullptr, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        kestrune::native::native_log_callback(c.level, c.text, nullptr);
        auto got = take();
        if (!c.expected_level) {
            EXPECT_TRUE(got.empty()) << "level " << c.level;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.expected;
        EXPECT_EQ(got[0].level, *c.expected_level);
        EXPECT_EQ(got[0].target, "kestrune_native::logging");
        EXPECT_EQ(got[0].message, c.expected);
    }
}

TEST_F(NativeLogging, LinesAreRedactedUnlessLogContentIsOn) {
    common::set_log_content(false);
    kestrune::native::native_log_callback(1, "héllo\n", nullptr);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "[redacted: 5 chars]");
}

TEST_F(NativeLogging, LinesBelowTheFilterAreNotWritten) {
    common::log::install(&info_and_above, &capture);
    kestrune::native::native_log_callback(4, "debug\n", nullptr);
    kestrune::native::native_log_callback(2, "warn\n", nullptr);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "warn");
}

TEST_F(NativeLogging, TheInstalledCallbackReceivesTheLibrarysLines) {
    auto& c = test_support::use_native_testbuild();
    kestrune::native::set_log_callback();
    take();
    c.emit_log(2, "from the library\n");
    c.emit_log(9, "dropped\n");
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, Level::Warn);
    EXPECT_EQ(got[0].message, "from the library");
}

} // namespace
