// The cleanup and dictionary commands through the command table: bad arguments are refused
// before the bodies run and change nothing.
#include "actions/review_session.h"
#include "settings/settings.h"
#include "support/command_app.h"

#include <gtest/gtest.h>

namespace {

using common::ojson;

TEST(cleanup_ipc, BadArgumentsChangeNothing) {
    test_support::CommandApp app;
    corvane::REVIEW_IN_FLIGHT.store(true);
    const auto card_before = app.host().driver().window("review_overlay")->visible;
    const auto missing = app.error_of("apply_review_result", {{"text", "x"}}, "review_overlay");
    EXPECT_NE(missing.find("keepOpen"), std::string::npos) << missing;
    EXPECT_NE(missing.find("apply_review_result"), std::string::npos) << missing;
    EXPECT_EQ(app.host().driver().window("review_overlay")->visible, card_before);
    EXPECT_TRUE(corvane::REVIEW_IN_FLIGHT.load()); // nothing was hidden

    const auto before = corvane::get_settings();
    EXPECT_NE(app.error_of("set_cleanup_writing_mode", {{"mode", "Letter"}}), "");
    EXPECT_NE(app.error_of("set_cleanup_writing_mode", {{"mode", ""}}), "");
    EXPECT_EQ(app.error_of("mute_cleanup_rule", {{"rule", "Spell_Check"}}), "Invalid rule id");
    EXPECT_NE(app.error_of("add_custom_dictionary_word", {{"text", "x"}}), "");
    EXPECT_EQ(corvane::get_settings(), before);

    EXPECT_EQ(app.call("set_cleanup_writing_mode", {{"mode", "letter"}}, "review_overlay")["data"]["mode"], "letter");
    EXPECT_EQ(app.error_of("analyze_text", {{"text", "  "}}, "review_overlay"), "");
    corvane::REVIEW_IN_FLIGHT.store(false);
}

} // namespace
