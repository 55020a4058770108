// The usage commands as the pages call them, on the counter of a headless application whose
// settings store and usage.db live in a temporary data folder.
#include "managers/usage/usage_counter.h"
#include "settings/settings.h"
#include "support/command_app.h"

#include <gtest/gtest.h>

namespace {
using common::ojson;

TEST(UsageCommands, TheSwitchIsStoredAndFeltAtOnce) {
    test_support::CommandApp app;
    auto counter = app.app().state<corvane::UsageCounter>();
    EXPECT_EQ(app.call("change_usage_counts_setting", {{"enabled", false}})["status"], "ok");
    EXPECT_FALSE(corvane::get_settings().usage_counts_enabled);
    EXPECT_FALSE(counter->enabled());
    counter->record(corvane::LocalDateTime::now(*common::real_clock()), 5, {});
    auto summary = app.call("get_usage_summary", {{"days", 1}});
    ASSERT_EQ(summary["status"], "ok") << summary.dump();
    EXPECT_EQ(summary["data"]["enabled"], false);
    EXPECT_EQ(summary["data"]["words_dictated"], 0) << "nothing is counted while the switch is off";
    EXPECT_EQ(app.call("change_usage_counts_setting", {{"enabled", true}})["status"], "ok");
    EXPECT_TRUE(corvane::get_settings().usage_counts_enabled);
    EXPECT_TRUE(counter->enabled());
}

TEST(UsageCommands, CountsReachThePagesAndAResetClearsThem) {
    test_support::CommandApp app;
    auto counter = app.app().state<corvane::UsageCounter>();
    counter->record(corvane::LocalDateTime::now(*common::real_clock()), 5, {42});
    auto summary = app.call("get_usage_summary", {{"days", 1000}});
    ASSERT_EQ(summary["status"], "ok") << summary.dump();
    EXPECT_EQ(summary["data"]["days"].size(), 400u);
    EXPECT_EQ(summary["data"]["words_dictated"], 5);
    EXPECT_EQ(app.call("get_phrase_usage")["data"][0]["phrase_id"], 42);

    EXPECT_EQ(app.error_of("reset_usage_stats"), "");
    EXPECT_EQ(app.call("get_phrase_usage")["data"], ojson::array());
    EXPECT_EQ(app.call("get_usage_summary", {{"days", 1}})["data"]["first_recorded_day"], nullptr);
    int changes = 0;
    for (const auto& e : app.main_events()) changes += e.event == "usage-changed" && e.payload.is_null() ? 1 : 0;
    EXPECT_EQ(changes, 2) << "one for the record, one for the reset";
    EXPECT_NE(app.error_of("get_usage_summary", {{"days", -1}}), "");
}

} // namespace
