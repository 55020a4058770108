// The tidy pass of a selection cleanup, and what every rule of it leaves of addresses and paths.
#include "common/unicode.h"
#include "cleanup/cleanup.h"
#include "proofreading/grammar.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;

TEST(cleanup_tidy, Cases) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"hello , world", "Hello, world"},
        {"wait!really?ok", "Wait! Really? Ok"},
        {"it is ok . see", "It is ok. See"},
        {"3 apples. and i'm done", "3 Apples. And I'm done"},
        {"pi is 3.14", "Pi is 3.14"},
        {"(i agree)", "(I agree)"},
        {"\u201Ci\u2019m here", "\u201CI\u2019m here"},
        {"a:b", "A: b"},
        {"at 3:30", "At 3:30"},
        {"  first line  \r\n\r\n  second   line ", "First line\n\nSecond line"},
        {"\u00DFtra", "SStra"},
        {" \t\n ", ""},
        {"", ""},
        {"is it i? yes", "Is it I? Yes"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cleanup::tidy_text(in), out) << in;
}

// Addresses, paths and code stay as they stand through every rule of a selection cleanup (the
// checker's fixes in both writing modes, then the tidy pass), while the rules still work beside
// them; the review card is offered no change inside them either.
TEST(cleanup_addresses, EveryRuleLeavesThemAsTheyStand) {
    struct Case {
        const char* in;
        const char* address; // the token that must come through unchanged
        const char* out;
    };
    const std::vector<Case> cases = {
        {"visit http://example.com/a,b today", "http://example.com/a,b", "Visit http://example.com/a,b today"},
        {"mailto:bob", "mailto:bob", "mailto:bob"},
        {"write to bob@example.com,then call", "bob@example.com,then", "Write to bob@example.com,then call"},
        {"edit .bashrc now", ".bashrc", "Edit .bashrc now"},
        {"the log is in ~/logs/app.log;check it", "~/logs/app.log;check", "The log is in ~/logs/app.log;check it"},
        {"open C:\\Users\\bob ,please", "C:\\Users\\bob", "Open C:\\Users\\bob, please"},
        {"www.example.com:8080/a?b=1,c=2 works.  it is fine", "www.example.com:8080/a?b=1,c=2",
         "www.example.com:8080/a?b=1,c=2 works. It is fine"},
        {"tel:+15551234 is the number", "tel:+15551234", "tel:+15551234 is the number"},
        {"see src/main.cpp:12 ,line one", "src/main.cpp:12", "See src/main.cpp:12, line one"},
    };
    for (const auto mode : {WritingMode::ClinicalNote, WritingMode::Letter}) {
        AppSettings settings = default_app_settings();
        settings.cleanup_writing_mode = mode;
        for (const auto& c : cases) {
            EXPECT_EQ(cleanup::cleanup_text(settings, c.in), c.out) << c.in;
            const auto chars = common::to_u32(c.in);
            const std::size_t at = chars.find(common::to_u32(c.address));
            ASSERT_NE(at, std::u32string::npos) << c.in;
            const std::size_t end = at + common::to_u32(c.address).size();
            auto found = grammar::analyze(c.in, CleanupOptions{{}, mode});
            ASSERT_TRUE(found) << found.error();
            for (const auto& s : *found)
                EXPECT_TRUE(s.end <= at || s.start >= end) << c.in << ": " << s.rule << " on \"" << s.original << "\"";
        }
    }
}

} // namespace
