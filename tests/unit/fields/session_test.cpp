// Keeping the insertion record in step with the user's keys.
#include "delivery/text_delivery.h"
#include "fields/session.h"
#include "support/delivery_rig.h"

#include <gtest/gtest.h>

#include <future>

using namespace corvane;
using test_support::DeliveryRig;
using E = FieldSessionEdit;
namespace vk = platform::vk;

TEST(fieldSession, KeyClasses) {
    struct Row {
        const char* what;
        FieldSessionKey key;
        bool bound;
        E edit;
    };
    auto k = [](std::uint16_t code, std::optional<char32_t> ch = std::nullopt) {
        FieldSessionKey key;
        key.vk = code;
        key.ch = ch;
        return key;
    };
    auto with = [](FieldSessionKey key, bool ctrl, bool alt, bool shift, bool win) {
        key.ctrl = ctrl, key.alt = alt, key.shift = shift, key.win = win;
        return key;
    };
    const Row rows[] = {
        {"letter", k('A', U'a'), false, E::InsertChar},
        {"shifted letter", with(k('A', U'A'), false, false, true, false), false, E::InsertChar},
        {"AltGr character", with(k('E', U'é'), true, true, false, false), false, E::InsertChar},
        {"AltGr with Windows key", with(k('E', U'é'), true, true, false, true), false, E::EndSession},
        {"AltGr C1 control", with(k('E', U'\u0085'), true, true, false, false), false, E::EndSession},
        {"Ctrl+Z", with(k('Z', U'\x1a'), true, false, false, false), false, E::EndSession},
        {"Ctrl+V", with(k('V'), true, false, false, false), false, E::EndSession},
        {"Alt+x", with(k('X', U'x'), false, true, false, false), false, E::EndSession},
        {"Win+x", with(k('X', U'x'), false, false, false, true), false, E::EndSession},
        {"bound chord", with(k('N', U'n'), true, false, true, false), true, E::NoChange},
        {"Backspace", k(vk::Backspace), false, E::EraseBack},
        {"Delete", k(vk::Delete), false, E::EraseForward},
        {"Shift+Delete", with(k(vk::Delete), false, false, true, false), false, E::EndSession},
        {"Tab", k(vk::Tab, U'\t'), false, E::EndSession},
        {"Enter", k(vk::Return, U'\r'), false, E::EndSession},
        {"Insert", k(vk::Insert), false, E::EndSession},
        {"Esc", k(vk::Escape, U'\x1b'), false, E::NoChange},
        {"Home", k(vk::Home), false, E::EndSession},
        {"End", k(vk::End), false, E::EndSession},
        {"Page Up", k(vk::PageUp), false, E::EndSession},
        {"Page Down", k(vk::PageDown), false, E::EndSession},
        {"arrow", k(vk::Left), false, E::EndSession},
        {"F5", k(0x74), false, E::EndSession},
        {"bare Shift", k(vk::LShift), false, E::NoChange},
        {"bare Ctrl with Ctrl down", with(k(vk::RControl), true, false, false, false), false, E::NoChange},
        {"Caps Lock", k(vk::CapsLock), false, E::NoChange},
        {"media key", k(0xAD), false, E::NoChange},
        {"no character", k(0xE2), false, E::EndSession},
        {"C1 control character", k(0xE2, U'\u0090'), false, E::EndSession},
    };
    for (const auto& r : rows) EXPECT_EQ(classify_field_session_key(r.key, r.bound), r.edit) << r.what;
}

namespace {

struct fieldSessionEdits : ::testing::Test {
    DeliveryRig rig;
    void record(std::u32string text, std::size_t anchor, std::size_t caret) {
        auto& cell = rig.delivery().insertion_record();
        std::lock_guard l(cell.mu);
        InsertionRecord r;
        r.text = std::move(text);
        r.anchor = anchor;
        r.caret = caret;
        r.foreground_window = rig.editor;
        r.focus_window = rig.editor;
        cell.record = std::move(r);
    }
    void key(std::uint16_t code, std::optional<char32_t> ch = std::nullopt) {
        FieldSessionKey k;
        k.vk = code;
        k.ch = ch;
        track_field_session_key(rig.delivery(), k);
    }
};

} // namespace

TEST_F(fieldSessionEdits, TypingReplacesASelectedBlank) {
    record(U"Dear [name], ***", 5, 11);
    rig.clock->advance(std::chrono::milliseconds(40));
    key('B', U'B');
    key('O', U'o');
    key('B', U'b');
    auto r = rig.record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, U"Dear Bob, ***");
    EXPECT_EQ(r->anchor, 8u);
    EXPECT_EQ(r->caret, 8u);
    EXPECT_EQ(r->updated_ms, 40u);
    key(vk::Backspace);
    EXPECT_EQ(rig.record()->text, U"Dear Bo, ***");
    key(vk::Delete);
    EXPECT_EQ(rig.record()->text, U"Dear Bo ***");
    // Esc changes nothing, not even the time.
    rig.clock->advance(std::chrono::milliseconds(40));
    key(vk::Escape);
    EXPECT_EQ(rig.record()->updated_ms, 40u);
}

TEST_F(fieldSessionEdits, ErasingPastAnEndOrGrowingTooLongEndsTheSession) {
    record(U"ab", 0, 0);
    key(vk::Backspace);
    EXPECT_FALSE(rig.record());
    record(U"ab", 2, 2);
    key(vk::Delete);
    EXPECT_FALSE(rig.record());
    record(U"ab", 0, 2);
    key(vk::Backspace);
    EXPECT_EQ(rig.record()->text, U"");
    record(std::u32string(kMaxRecordChars, U'x'), 0, 0);
    key('A', U'a');
    EXPECT_FALSE(rig.record());
    record(U"[x]", 3, 3);
    track_field_session_click(rig.delivery());
    EXPECT_FALSE(rig.record());
}

TEST_F(fieldSessionEdits, InjectedAndInFlightKeys) {
    struct Row {
        const char* what;
        bool injected, synthetic;
        std::uint64_t since_last_end_ms;
        bool quiet;
        std::u32string text; // after the key "a" (empty: the record went)
    } rows[] = {
        {"typed", false, false, 0, false, U"xa"},
        {"another program's key, later", true, false, 300, false, U"xa"},
        {"our own key echoing", true, false, 299, false, U"x"},
        {"injected during the quiet time", true, false, 1000, true, U"x"},
        {"injected while ours is in flight", true, true, 1000, false, U"x"},
        {"typed while ours is in flight", false, true, 1000, false, U""},
    };
    for (const auto& row : rows) {
        rig.delivery().begin_synthetic_input();
        rig.delivery().end_synthetic_input();
        rig.clock->advance(std::chrono::milliseconds(row.since_last_end_ms));
        record(U"x", 1, 1);
        FieldSessionKey k;
        k.vk = 'A';
        k.ch = U'a';
        k.injected = row.injected;
        k.synthetic = row.synthetic;
        if (row.quiet) k.quiet_until = rig.clock->now() + std::chrono::milliseconds(1);
        track_field_session_key(rig.delivery(), k);
        auto r = rig.record();
        EXPECT_EQ(r ? r->text : U"", row.text) << row.what;
        EXPECT_EQ(bool(r), !row.text.empty()) << row.what;
    }
}

TEST_F(fieldSessionEdits, ErasesOfTheProgramAndABusyRecordLock) {
    record(U"ab.fu", 5, 5);
    erase_back_in_record(rig.delivery(), 3);
    EXPECT_EQ(rig.record()->text, U"ab");
    erase_back_in_record(rig.delivery(), 5);
    EXPECT_FALSE(rig.record());
    EXPECT_FALSE(field_session_may_be_active(rig.delivery()));
    auto& cell = rig.delivery().insertion_record();
    std::lock_guard held(cell.mu);
    EXPECT_TRUE(std::async(std::launch::async, [&] { return field_session_may_be_active(rig.delivery()); }).get());
}
