// Shortcut texts: the binding chords of the typed expander, the hook listener's parser with its
// messages, the key names of key capture (each parses back to its key) and the keys behind them.
#include "platform/key_chord.h"
#include "platform/x11/keymap.h"
#include "shortcut/chords.h"
#include "support/paths.h"

#include <gtest/gtest.h>

namespace {
using corvane::BindingChord;
using corvane::parse_binding_chord;
using corvane::platform::chord_text;
using corvane::platform::key_name;
using corvane::platform::parse_key_chord;

TEST(bindingChordParse, Table) {
    struct Row {
        const char* text;
        std::optional<BindingChord> want;
    };
    const Row rows[] = {
        {"ctrl+shift+space", BindingChord{true, false, true, false, 0x20}},
        {"Shift_Left + A", BindingChord{false, false, true, false, 0x41}},
        {"control+option+win+k", BindingChord{true, true, false, true, 0x4B}},
        {"ctrl_right+ctrl+x", BindingChord{true, false, false, false, 0x58}},
        {"ctrl+shift+]", BindingChord{true, false, true, false, 0xDD}},
        {"cmd+;", BindingChord{false, false, false, true, 0xBA}},
        {"alt+'", BindingChord{false, true, false, false, 0xDE}},
        {"f12", BindingChord{false, false, false, false, 0x7B}},
        {"F01", BindingChord{false, false, false, false, 0x70}},
        {"f24", BindingChord{false, false, false, false, 0x87}},
        {"numpad5", BindingChord{false, false, false, false, 0x65}},
        {"keypad5", BindingChord{false, false, false, false, 0x65}},
        {"numpad 5", BindingChord{false, false, false, false, 0x65}},
        {"num5", BindingChord{false, false, false, false, 0x35}},
        {"numpad *", BindingChord{false, false, false, false, 0x6A}},
        {"keypad-", BindingChord{false, false, false, false, 0x6D}},
        {"page down", BindingChord{false, false, false, false, 0x22}},
        {"ctrl+ForwardDelete", BindingChord{true, false, false, false, 0x2E}},
        {"super+arrowup", BindingChord{false, false, false, true, 0x26}},
        {"escape", BindingChord{false, false, false, false, 0x1B}},
        {"ctrl+shift", std::nullopt},
        {"ctrl+a+b", std::nullopt},
        {"ctrl+", std::nullopt},
        {"ctrl++a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"f0", std::nullopt},
        {"f25", std::nullopt},
        {"f65536", std::nullopt},
        {"ctrl+foo", std::nullopt},
        {"foo+ctrl+a", std::nullopt},
        {"ctrl+\u00e9", std::nullopt},
        {"numpad10", std::nullopt},
        {"fn+f5", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_binding_chord(r.text), r.want) << r.text;
}

TEST(shortcutHookParser, ModifiersAloneAreAChordAndFailuresSayWhy) {
    auto mods = parse_key_chord("Ctrl_Left+Shift");
    ASSERT_TRUE(mods);
    EXPECT_TRUE(mods->ctrl && mods->shift && !mods->key);
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
        {" \t", "Hotkey cannot be empty (must have at least a key or modifiers)"},
        {"ctrl+", "Invalid hotkey format: ctrl+"},
        {"+a", "Invalid hotkey format: +a"},
        {"ctrl+a+b", "Invalid hotkey format: ctrl+a+b"},
        {"ctrl+foo", "Unknown key: foo"},
        {"ctrl + Foo ", "Unknown key: Foo"},
        {"fn+f5", "Unknown modifier: fn"},
        {"hyper+a", "Unknown modifier: hyper"},
    };
    for (const auto& r : rows) {
        auto got = parse_key_chord(r.text);
        ASSERT_FALSE(got) << r.text;
        EXPECT_EQ(got.error(), r.error) << r.text;
    }
}

TEST(shortcutKeyNames, EveryNameParsesBackAndEveryNamedKeyHasAKeysym) {
    ASSERT_GT(corvane::platform::named_keys().size(), 90u);
    for (std::uint16_t vk : corvane::platform::named_keys()) {
        const auto name = key_name(vk);
        ASSERT_TRUE(name);
        const auto chord = parse_binding_chord(*name);
        ASSERT_TRUE(chord) << *name;
        EXPECT_EQ(chord->key, vk) << *name;
        const auto sym = corvane::platform::x11::keysym_for_vk(vk);
        EXPECT_NE(sym, 0u) << *name << " has an X key";
        EXPECT_EQ(corvane::platform::x11::vk_for_keysym(sym), vk) << *name;
    }
    EXPECT_EQ(key_name(0x0D), "return");
    EXPECT_EQ(key_name(0x2E), "forwarddelete");
    EXPECT_EQ(key_name(0x65), "keypad5");
    EXPECT_EQ(key_name(0x74), "f5");
    EXPECT_EQ(key_name(0xA2), std::nullopt) << "modifiers are flags, not keys";
    EXPECT_EQ(key_name(0x14), std::nullopt);
}

TEST(shortcutKeyNames, ChordTextsParseBackToTheSameChord) {
    for (const char* text : {"ctrl+alt+shift+super+f5", "ctrl+shift", "shift+bracketright", "keypad0", "super"}) {
        auto chord = parse_key_chord(text);
        ASSERT_TRUE(chord) << text;
        EXPECT_EQ(chord_text(*chord), text);
        EXPECT_EQ(parse_key_chord(chord_text(*chord)), chord);
    }
}

class bindingChordList : public ::testing::Test {
protected:
    void SetUp() override {
        corvane::open_settings_store(dir_.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                   dir_ / "keys" / "k"});
        corvane::write_settings(corvane::default_app_settings());
    }
    void TearDown() override { corvane::close_settings_store(); }
    test_support::TempDir dir_;
};

TEST_F(bindingChordList, HoldsEveryBindingThatParses) {
    corvane::update_settings([](corvane::AppSettings& s) {
        s.bindings["review_selection"].current_binding = "ctrl+foo";
        s.bindings["previous_field"].current_binding = "ctrl+shift";
    });
    corvane::refresh_binding_chords();
    const auto list = corvane::binding_chords();
    // transcribe, transcribe_with_post_process, cancel, cleanup_selection, next_field; clear_fields is
    // unbound, the other two do not parse as chords.
    EXPECT_EQ(list.size(), 5u);
    EXPECT_NE(std::find(list.begin(), list.end(), BindingChord{false, false, false, false, 0x1B}), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), BindingChord{true, false, true, false, 0xDD}), list.end());

    corvane::update_settings([](corvane::AppSettings& s) { s.bindings.clear(); });
    corvane::refresh_binding_chords();
    EXPECT_TRUE(corvane::binding_chords().empty());
}

TEST_F(bindingChordList, APressIsBoundOnlyWithExactlyItsModifiers) {
    corvane::update_settings([](corvane::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+shift+d"; });
    corvane::refresh_binding_chords();
    struct Row {
        BindingChord press;
        bool bound;
    } rows[] = {
        {{true, false, true, false, 'D'}, true},
        {{true, false, false, false, 'D'}, false}, // Shift missing
        {{true, true, true, false, 'D'}, false},   // Alt besides
        {{true, false, true, true, 'D'}, false},   // the Windows key besides
        {{true, false, true, false, 'J'}, false},
        {{false, false, false, false, 0x1B}, true}, // cancel's Escape
    };
    for (const auto& r : rows) EXPECT_EQ(corvane::is_binding_chord(r.press), r.bound) << r.press.key;
}

} // namespace
