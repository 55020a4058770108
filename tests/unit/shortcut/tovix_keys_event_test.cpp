// Key capture: a captured key event as the binding editor receives it, and the chord rules of the
// hook listener over a stream of keys.
#include "platform/hotkey_listener.h"
#include "shortcut/chords.h"
#include "shortcut/tovix_keys.h"

#include <gtest/gtest.h>

namespace {
using corvane::platform::HotkeyEvent;
using corvane::platform::HotkeyMatcher;
using corvane::platform::KeyCaptureState;
using corvane::platform::RawKeyEvent;

RawKeyEvent event(std::initializer_list<bool RawKeyEvent::*> flags, std::optional<std::uint16_t> key, bool down = true) {
    RawKeyEvent e;
    for (auto f : flags) e.*f = true;
    e.key = key;
    e.is_key_down = down;
    return e;
}

TEST(tovixKeysEvent, PayloadAndShortcutText) {
    struct Row {
        RawKeyEvent in;
        const char* json;
    };
    const Row rows[] = {
        {event({&RawKeyEvent::ctrl_left}, std::nullopt),
         R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})"},
        {event({&RawKeyEvent::ctrl_left}, 0x41),
         R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+a"})"},
        {event({&RawKeyEvent::shift_left, &RawKeyEvent::shift_right}, 0x74),
         R"({"modifiers":["shift"],"key":"f5","is_key_down":true,"hotkey_string":"shift+f5"})"},
        {event({&RawKeyEvent::shift_left, &RawKeyEvent::shift_right}, 0x74, false),
         R"({"modifiers":["shift"],"key":"f5","is_key_down":false,"hotkey_string":"shift+f5"})"},
        {event({&RawKeyEvent::fn}, std::nullopt),
         R"({"modifiers":["fn"],"key":null,"is_key_down":true,"hotkey_string":""})"},
        {event({}, std::nullopt), R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":""})"},
        {event({&RawKeyEvent::ctrl_left, &RawKeyEvent::ctrl_right, &RawKeyEvent::alt_right, &RawKeyEvent::meta_left,
                &RawKeyEvent::meta_right, &RawKeyEvent::fn},
               0x0D),
         R"({"modifiers":["ctrl","super","fn"],"key":"return","is_key_down":true,"hotkey_string":"ctrl+alt_right+super+return"})"},
        {event({}, 0x65), R"({"modifiers":[],"key":"keypad5","is_key_down":true,"hotkey_string":"keypad5"})"},
        {event({&RawKeyEvent::alt_left}, 0x14),
         R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"alt_left"})"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(corvane::tovix_keys_event_json(r.in).dump(), r.json);
        const std::string text = corvane::tovix_keys_event_shortcut(r.in);
        if (!text.empty()) {
            EXPECT_TRUE(corvane::platform::parse_key_chord(text)) << text << " parses as a chord";
        }
    }
}

TEST(tovixKeysEvent, CaptureStateTracksModifiersBySide) {
    KeyCaptureState s;
    EXPECT_EQ(s.key(0xA3, true), event({&RawKeyEvent::ctrl_right}, std::nullopt));
    EXPECT_EQ(s.key(0xA2, true), event({&RawKeyEvent::ctrl_left, &RawKeyEvent::ctrl_right}, std::nullopt));
    EXPECT_EQ(s.key(0x41, true), event({&RawKeyEvent::ctrl_left, &RawKeyEvent::ctrl_right}, 0x41));
    EXPECT_EQ(s.key(0xA3, false), event({&RawKeyEvent::ctrl_left}, std::nullopt, false));
    EXPECT_EQ(s.key(0x41, false), event({&RawKeyEvent::ctrl_left}, 0x41, false));
}

struct Step {
    std::uint16_t vk;
    bool pressed;
};

std::vector<HotkeyEvent> run(HotkeyMatcher& m, const std::vector<Step>& steps) {
    for (auto s : steps) m.key(s.vk, s.pressed);
    std::vector<HotkeyEvent> out;
    while (auto e = m.next_event()) out.push_back(*e);
    return out;
}

TEST(shortcutHotkeyMatcher, ChordsStartOnceAndEndWhenLetGo) {
    HotkeyMatcher m;
    const auto ctrl_space = *m.add(*corvane::platform::parse_key_chord("ctrl+space"));
    const auto ctrl_shift_space = *m.add(*corvane::platform::parse_key_chord("ctrl+shift+space"));
    const auto ctrl_shift = *m.add(*corvane::platform::parse_key_chord("ctrl+shift"));
    constexpr std::uint16_t C = 0xA2, CR = 0xA3, S = 0xA0, SPACE = 0x20, U = 0x55;
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<HotkeyEvent> want;
    };
    const Row rows[] = {
        {"tap", {{C, true}, {SPACE, true}, {SPACE, false}, {C, false}}, {{ctrl_space, true}, {ctrl_space, false}}},
        {"held with repeats", {{C, true}, {SPACE, true}, {SPACE, true}, {SPACE, true}, {C, false}, {SPACE, false}},
         {{ctrl_space, true}, {ctrl_space, false}}},
        {"the right side counts", {{CR, true}, {SPACE, true}, {SPACE, false}, {CR, false}},
         {{ctrl_space, true}, {ctrl_space, false}}},
        {"one side of two let go", {{C, true}, {CR, true}, {SPACE, true}, {C, false}, {SPACE, false}, {CR, false}},
         {{ctrl_space, true}, {ctrl_space, false}}},
        {"modifiers must match exactly",
         {{C, true}, {S, true}, {SPACE, true}, {SPACE, false}, {S, false}, {C, false}},
         {{ctrl_shift, true}, {ctrl_shift_space, true}, {ctrl_shift_space, false}, {ctrl_shift, false}}},
        {"modifiers alone once each way", {{C, true}, {S, true}, {S, false}, {C, false}},
         {{ctrl_shift, true}, {ctrl_shift, false}}},
        {"not while another key is down", {{U, true}, {C, true}, {S, true}, {S, false}, {C, false}, {U, false}}, {}},
        {"key first, then modifiers", {{SPACE, true}, {C, true}, {C, false}, {SPACE, false}}, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(run(m, r.steps), r.want) << r.name;
}

TEST(shortcutHotkeyMatcher, RegistrationRules) {
    int wakes = 0;
    HotkeyMatcher m([&wakes] { ++wakes; });
    const auto chord = *corvane::platform::parse_key_chord("ctrl+a");
    const auto id = m.add(chord);
    ASSERT_TRUE(id);
    auto again = m.add(*corvane::platform::parse_key_chord("Control_Right + A"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Hotkey already registered: ctrl+a (id: 1)");
    EXPECT_EQ(m.remove(7).error(), "Hotkey with id 7 not found");
    run(m, {{0xA2, true}, {0x41, true}});
    EXPECT_EQ(wakes, 1) << "a queued event wakes the reader";
    EXPECT_TRUE(m.remove(*id));
    EXPECT_EQ(run(m, {{0x41, false}, {0xA2, false}}), std::vector<HotkeyEvent>{}) << "nothing for a removed chord";
}

} // namespace
