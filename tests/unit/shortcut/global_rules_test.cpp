// The global-shortcut back end's rules and messages, and the per-back-end check of the binding
// commands.
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"

#include <gtest/gtest.h>

namespace {
using corvane::KeyboardImplementation;
using corvane::validate_global_shortcut;
using corvane::validate_shortcut_for;

constexpr const char* kEmpty = "Shortcut cannot be empty";
constexpr const char* kFn = "The 'fn' key is not supported by X11 global shortcuts";
constexpr const char* kMainKey = "Shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers";
constexpr const char* kModifier =
    "Shortcut must include a modifier (Ctrl, Alt, Shift, or Win) \u2014 a bare key would fire on every keypress";

TEST(shortcutGlobalValidation, EveryRule) {
    struct Row {
        const char* text;
        const char* error; // null: valid
    };
    const Row rows[] = {
        {"", kEmpty},          {"   ", kEmpty},           {"+", kModifier},          {"fn+f5", kFn},
        {"Fn+A", kFn},         {"ctrl+function", kFn},   {"fn", kFn},               {"ctrl+shift", kMainKey},
        {"Control + Alt", kMainKey}, {"a", kModifier},   {"space", kModifier},      {"f25", kModifier},
        {"f0", kModifier},     {"f", kModifier},         {"a+b", kModifier},        {"Escape", nullptr},
        {" esc ", nullptr},    {"F13", nullptr},         {"f24", nullptr},          {"f01", nullptr},
        {"ctrl+space", nullptr}, {"Option+A", nullptr},  {"cmd+k", nullptr},        {"windows+e", nullptr},
        {"super+1", nullptr},  {"ctrl+", nullptr},       {"ctrl+bogus", nullptr},
    };
    for (const auto& r : rows) {
        auto got = validate_global_shortcut(r.text);
        if (r.error) {
            ASSERT_FALSE(got) << r.text;
            EXPECT_EQ(got.error(), r.error) << r.text;
        } else {
            EXPECT_TRUE(got) << r.text << ": " << got.error();
        }
    }
}

TEST(shortcutGlobalValidation, EachBackEndChecksWithItsOwnRules) {
    EXPECT_EQ(validate_shortcut_for("ctrl+shift", KeyboardImplementation::Shell).error(), kMainKey);
    EXPECT_TRUE(validate_shortcut_for("ctrl+shift", KeyboardImplementation::TovixKeys)) << "modifiers alone";
    EXPECT_TRUE(validate_shortcut_for("a", KeyboardImplementation::TovixKeys)) << "a bare key";
    EXPECT_EQ(validate_shortcut_for("  ", KeyboardImplementation::TovixKeys).error(), kEmpty);
    EXPECT_EQ(validate_shortcut_for("ctrl+foo", KeyboardImplementation::TovixKeys).error(),
              "Invalid shortcut for TovixKeys: Unknown key: foo");
    EXPECT_EQ(corvane::keyboard_implementation_display_name(KeyboardImplementation::TovixKeys), "TovixKeys");
    EXPECT_EQ(corvane::keyboard_implementation_display_name(KeyboardImplementation::Shell), "X11");
}

} // namespace
