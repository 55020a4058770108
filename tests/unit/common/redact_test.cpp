#include "common/redact.h"

#include <gtest/gtest.h>

namespace {

struct SwitchGuard {
    bool saved = common::log_content();
    ~SwitchGuard() { common::set_log_content(saved); }
};

TEST(RedactedText, CountsCharactersNotBytesWhenOff) {
    SwitchGuard g;
    common::set_log_content(false);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"caf\xC3\xA9", "[redacted: 4 chars]"},       // é takes two bytes
        {"a\xC3\xA9z", "[redacted: 3 chars]"},
        {"", "[redacted: 0 chars]"},
        {"\xF0\x9F\x8E\xA4 go", "[redacted: 4 chars]"}, // a four-byte character
    };
    for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", common::fmt_redacted_text(c.text)), c.expected) << c.text;
}

TEST(RedactedText, WritesTheTextWhenOnAndFollowsTheSwitchAtFormatTime) {
    SwitchGuard g;
    common::set_log_content(false);
    auto r = common::fmt_redacted_text("hello there");
    EXPECT_EQ(fmt::format("result: {}", r), "result: [redacted: 11 chars]");
    common::set_log_content(true);
    EXPECT_EQ(fmt::format("result: {}", r), "result: hello there");
    EXPECT_EQ(fmt::format("[{}]", common::fmt_redacted_text("")), "[]");
}

} // namespace
