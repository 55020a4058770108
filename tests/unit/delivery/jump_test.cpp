// Field jumps and clearing blanks on the fake desktop: keystrokes over the insertion record and the
// accessibility worker, both ways.
#include "delivery/clipboard.h"
#include "delivery/field_nav.h"
#include "delivery/uia.h"
#include "support/delivery_rig.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace corvane;
using test_support::DeliveryRig;
using test_support::FakeDesktop;
using Mode = FakeDesktop::AutomationMode;
namespace vk = platform::vk;

namespace {

using Sel = std::pair<std::size_t, std::size_t>;

// The editor holds the pasted text with the caret after it and a record of it.
void paste_into_editor(DeliveryRig& rig, std::string_view text) { ASSERT_TRUE(paste_text(text, rig.app())); }

Sel selection_sorted(DeliveryRig& rig) {
    auto [a, c] = rig.fake->selection(rig.editor);
    return {std::min(a, c), std::max(a, c)};
}

} // namespace

TEST(fieldJumps, KeystrokesWalkTheBlanksBothWaysAndWrap) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name], *** and [x]");
    struct Step {
        FieldJumpDirection direction;
        Sel selected;
    } steps[] = {
        {FieldJumpDirection::next(), {5, 11}},      // caret at the end: wraps to the first
        {FieldJumpDirection::next(), {13, 16}},     // a selected blank moves on to its neighbour
        {FieldJumpDirection::next(), {21, 24}},
        {FieldJumpDirection::previous(), {13, 16}},
        {FieldJumpDirection::previous(), {5, 11}},
        {FieldJumpDirection::previous(), {21, 24}}, // before every blank: wraps to the last
    };
    for (const auto& s : steps) {
        EXPECT_EQ(jump_to_field(rig.app(), s.direction), FieldJumpResult::ViaKeystrokes);
        EXPECT_EQ(selection_sorted(rig), s.selected);
        auto r = rig.record();
        ASSERT_TRUE(r);
        EXPECT_EQ((Sel{std::min(r->anchor, r->caret), std::max(r->anchor, r->caret)}), s.selected);
    }
    EXPECT_TRUE(rig.fake->held_by_simulator().empty());
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name], *** and [x]");
    EXPECT_TRUE(rig.hints.empty());
}

TEST(fieldJumps, TheAccessibilityWaySelectsAndEndsTheRecord) {
    DeliveryRig rig;
    paste_into_editor(rig, "Dear [name], ***");
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(selection_sorted(rig), (Sel{5, 11}));
    EXPECT_FALSE(rig.record());
    EXPECT_TRUE(rig.fake->key_log().size() == 4) << "only the paste's chord was sent";
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(selection_sorted(rig), (Sel{13, 16}));
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::previous()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(selection_sorted(rig), (Sel{5, 11}));
}

TEST(fieldJumps, FirstOfInsertSelectsTheFirstBlankOfTheNewText) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "A [a] [b] ");
    paste_into_editor(rig, "[x] [y] [z]");
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(3)), FieldJumpResult::ViaKeystrokes);
    EXPECT_EQ(rig.fake->selected_text(rig.editor), "[x]");
    // Zero blanks, or more than the record holds before the caret: straight to accessibility.
    for (std::uint64_t n : {0u, 9u}) {
        const auto before = rig.fake->key_log().size();
        EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(n)), FieldJumpResult::NoField);
        EXPECT_EQ(rig.fake->key_log().size(), before);
    }
    rig.fake->set_automation_mode(Mode::Normal);
    rig.delivery().clear_insertion_record();
    rig.fake->set_control(rig.editor, "[p] [q] tail");
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(2)), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(rig.fake->selected_text(rig.editor), "[p]");
}

TEST(fieldJumps, StaleRecordsAndHeldModifiersDoNothingAndShowTheHint) {
    struct Row {
        const char* what;
        std::function<void(DeliveryRig&)> before;
        bool record_kept;
    } rows[] = {
        {"too old", [](DeliveryRig& r) { r.clock->advance(std::chrono::milliseconds(600001)); }, false},
        {"another window", [](DeliveryRig& r) { r.fake->focus(r.other); }, false},
        {"modifier held", [](DeliveryRig& r) { r.fake->hold_user_key(vk::RControl, true); }, true},
    };
    for (const auto& row : rows) {
        DeliveryRig rig;
        rig.fake->set_automation_mode(Mode::Unsupported);
        paste_into_editor(rig, "Dear [name]");
        row.before(rig);
        const auto keys = rig.fake->key_log().size();
        EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::NoField) << row.what;
        EXPECT_EQ(rig.fake->key_log().size(), keys) << row.what;
        EXPECT_EQ(bool(rig.record()), row.record_kept) << row.what;
        EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"}) << row.what;
    }
    // 600000 ms is still recent enough.
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name]");
    rig.clock->advance(std::chrono::milliseconds(600000));
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::ViaKeystrokes);
}

TEST(fieldJumps, WithAModifierHeldFirstOfInsertStillAsksAccessibility) {
    DeliveryRig rig;
    paste_into_editor(rig, "Dear [name]");
    rig.fake->hold_user_key(vk::LShift, true);
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(1)), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(rig.fake->selected_text(rig.editor), "[name]");
}

TEST(fieldJumps, AFailedKeyReleasesShiftAndEndsTheRecord) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name]");
    rig.fake->set_control(rig.editor, "Dear [name]", 0, 0);
    {
        auto& cell = rig.delivery().insertion_record();
        std::lock_guard l(cell.mu);
        cell.record->anchor = cell.record->caret = 0;
    }
    // Plan: 5 Right, Shift, 6 Shift+Right; the third Shift+Right fails.
    rig.fake->fail_call(5 + 1 + 2, "stuck");
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::NoField);
    EXPECT_TRUE(rig.fake->held_by_simulator().empty());
    EXPECT_EQ(rig.fake->key_log().back(), (test_support::KeyEvent{vk::Shift, false}));
    EXPECT_FALSE(rig.record());
    EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"});
}

TEST(fieldJumps, KeysArePacedByTheCharacterDelay) {
    struct Row {
        LiveTypingMode mode;
        std::uint64_t setting;
        std::uint64_t per_key;
    } rows[] = {{LiveTypingMode::Smooth, 8, 8}, {LiveTypingMode::Smooth, 0, 2}, {LiveTypingMode::Compatible, 0, 20},
                {LiveTypingMode::Compatible, 50, 50}};
    for (const auto& r : rows) {
        DeliveryRig rig;
        rig.change_settings([&](AppSettings& s) {
            s.live_typing = r.mode;
            s.field_stream_char_delay_ms = r.setting;
        });
        const auto before = rig.elapsed();
        // Left, Shift press, Shift+Right: three paced events.
        ASSERT_TRUE(send_field_keystrokes(rig.app(), rig.delivery(), {CaretKey::Left, CaretKey::ShiftRight}));
        EXPECT_EQ((rig.elapsed() - before).count(), std::int64_t(3 * r.per_key));
    }
}

// Keys planned over a record that is no longer true to the control (it took a character in that
// the program did not see, as Firefox's text areas did to the record's caret) select the user's
// text instead of the blank. The window is looked at before anything is typed over what they
// selected: where it does not show the blank selected (in PRIMARY, or through accessibility), the
// selection goes again with one arrow, nothing more is sent, the text stays as it was, the record
// goes and the hint shows; the user's next words land beside the blank, replacing nothing.
TEST(fieldJumps, KeysWhoseSelectionTheWindowDoesNotShowStopThere) {
    struct Row {
        const char* what;
        FieldJumpDirection direction;
        bool off_by_one;        // the control holds a character the record lacks, between blank and caret
        bool publishes = true;  // the window puts its selection in PRIMARY
        bool accessible = false;
        std::string typed_next; // the text after the user's next word, "Bob"
    } rows[] = {
        {"next, the record off by one", FieldJumpDirection::next(), true, true, false, "Dear [name] BobXok"},
        {"first of an insert, the record off by one", FieldJumpDirection::first_of_insert(1), true, true, false,
         "Dear [name] BobXok"},
        {"the window shows nothing", FieldJumpDirection::next(), false, false, false, "Dear [name]Bob ok"},
        {"first of an insert, off by one, the control readable", FieldJumpDirection::first_of_insert(1), true, true, true,
         "Dear [name] BobXok"},
    };
    for (const auto& row : rows) {
        DeliveryRig rig;
        rig.fake->set_automation_mode(Mode::Unsupported);
        rig.fake->publish_selection(rig.editor, row.publishes);
        paste_into_editor(rig, "Dear [name] ok");
        const std::string shown = row.off_by_one ? "Dear [name] Xok" : "Dear [name] ok";
        rig.fake->set_control(rig.editor, shown);
        if (row.accessible) rig.fake->set_automation_mode(Mode::Normal);
        EXPECT_EQ(jump_to_field(rig.app(), row.direction), FieldJumpResult::NoField) << row.what;
        EXPECT_EQ(rig.fake->text(rig.editor), shown) << row.what;
        const auto [anchor, caret] = rig.fake->selection(rig.editor);
        EXPECT_EQ(anchor, caret) << row.what << ": a selection is left for the next words to replace";
        EXPECT_EQ(rig.fake->key_log().back(), (test_support::KeyEvent{vk::Right, false})) << row.what;
        EXPECT_FALSE(rig.record()) << row.what;
        EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"}) << row.what;
        EXPECT_TRUE(rig.fake->held_by_simulator().empty()) << row.what;
        rig.fake->user_text("Bob");
        EXPECT_EQ(rig.fake->text(rig.editor), row.typed_next) << row.what;
    }
}

// What the window shows is what counts: a control that answers through accessibility confirms the
// selection where the window puts nothing in PRIMARY, and PRIMARY that another program owns with
// the blank's text confirms nothing.
TEST(fieldJumps, TheSelectionIsConfirmedByTheWindowItself) {
    struct Row {
        const char* what;
        bool accessible;
        bool others_primary;
        FieldJumpResult result;
    } rows[] = {
        {"accessibility confirms it", true, false, FieldJumpResult::ViaKeystrokes},
        {"another program's PRIMARY", false, true, FieldJumpResult::NoField},
    };
    for (const auto& row : rows) {
        DeliveryRig rig;
        rig.fake->publish_selection(rig.editor, false);
        if (!row.accessible) rig.fake->set_automation_mode(Mode::Unsupported);
        if (row.others_primary) rig.fake->set_primary(rig.other, "[name]");
        paste_into_editor(rig, "Dear [name] ok");
        // The first blank of an insert goes by keys first.
        EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(1)), row.result) << row.what;
        EXPECT_EQ(rig.fake->selected_text(rig.editor), row.result == FieldJumpResult::ViaKeystrokes ? "[name]" : "")
            << row.what;
    }
}

TEST(fieldClear, KeysRemoveABlankOnlyOnceTheWindowShowsItSelected) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name], see *** now");
    // The control took in a character after the last blank that the record lacks.
    rig.fake->set_control(rig.editor, "Dear [name], see *** Xnow");
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::NoField);
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name], see *** Xnow");
    const auto keys = rig.fake->key_log();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), test_support::KeyEvent{vk::Delete, true}), 0);
    EXPECT_FALSE(rig.record());
    EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"});
}

TEST(fieldClear, KeystrokesRemoveEveryBlankLastToFirst) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name], see *** now");
    std::vector<std::string> after_deletes;
    rig.fake->on_call([&] {
        if (rig.fake->key_log().back() == test_support::KeyEvent{vk::Delete, false})
            after_deletes.push_back(rig.fake->text(rig.editor));
    });
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::ViaKeystrokes);
    // The star blank goes first, so the bracket blank's offsets stay true.
    EXPECT_EQ(after_deletes, (std::vector<std::string>{"Dear [name], see  now", "Dear , see  now"}));
    ASSERT_TRUE(rig.record());
    EXPECT_EQ(rig.record()->text, U"Dear , see  now");
    EXPECT_EQ(rig.record()->caret, rig.fake->selection(rig.editor).second);
}

TEST(fieldClear, WithoutARecordTheAccessibilityWayRemovesBlanksAndEndsTheRecord) {
    DeliveryRig rig;
    rig.fake->set_control(rig.editor, "a [x] b *** c [y]", 0, 0);
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(rig.fake->text(rig.editor), "a  b  c ");
    EXPECT_TRUE(rig.hints.empty());

    // A record whose keystroke plan fails goes; the accessibility way then clears.
    rig.fake->set_control(rig.editor, "");
    paste_into_editor(rig, "z [q]");
    rig.fake->fail_call(0, "stuck");
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(rig.fake->text(rig.editor), "z ");
    EXPECT_FALSE(rig.record());
}

TEST(fieldClear, TheAccessibilityWayStopsAt200OrWhenKeysFail) {
    DeliveryRig rig;
    std::string many;
    for (int i = 0; i < 250; ++i) many += "*** ";
    rig.fake->set_control(rig.editor, many, 0, 0);
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::ViaUiAutomation);
    EXPECT_EQ(find_field_spans(to_code_points(rig.fake->text(rig.editor))).size(), 50u);

    // Keys that cannot be sent stop it before anything is removed.
    rig.fake->set_control(rig.editor, "[x]", 0, 0);
    rig.fake->fail_all_calls(true);
    EXPECT_EQ(clear_remaining_fields(rig.app()), FieldJumpResult::NoField);
    EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"});
}

// ---- the accessibility worker ------------------------------------------------------------------------

TEST(fieldUia, ChoosesBlanksByOffsetAroundTheCaret) {
    using field_nav::UiaCountFields;
    using field_nav::UiaFirstField;
    using field_nav::UiaFirstOfInsert;
    using field_nav::UiaJump;
    struct Row {
        const char* what;
        std::string text;
        std::size_t anchor, caret;
        field_nav::UiaRequest request;
        std::string answer;
        Sel selection;
    } rows[] = {
        {"caret inside a blank: skipped", "[name] x [ab]", 2, 2, UiaJump{false}, "Outcome(Selected { field_chars: 4 })",
         {9, 13}},
        {"caret inside a blank, backward", "[ab] x [name]", 9, 9, UiaJump{true}, "Outcome(Selected { field_chars: 4 })",
         {0, 4}},
        {"one selected blank wraps to itself", "x [a] y", 2, 5, UiaJump{false},
         "Outcome(Selected { field_chars: 3 })", {2, 5}},
        {"same text twice: the second by offset", "[n] and [n]", 3, 3, UiaJump{false},
         "Outcome(Selected { field_chars: 3 })", {8, 11}},
        {"first of insert counts back", "[a] [b] [c] end", 11, 11, UiaFirstOfInsert{2},
         "Outcome(Selected { field_chars: 3 })", {4, 7}},
        {"first of insert with 0", "[a] end", 3, 3, UiaFirstOfInsert{0}, "Outcome(NoField)", {3, 3}},
        {"first of insert: no wrap", "[a] end [b]", 3, 3, UiaFirstOfInsert{2}, "Outcome(NoField)", {3, 3}},
        {"first field", "x *** [y]", 9, 9, UiaFirstField{}, "Outcome(Selected { field_chars: 3 })", {2, 5}},
        {"count", "[a] *** [b]", 0, 0, UiaCountFields{}, "Count(3)", {0, 0}},
        {"count none", "plain", 0, 0, UiaCountFields{}, "Count(0)", {0, 0}},
        {"no blank anywhere", "plain", 0, 0, UiaJump{true}, "Outcome(NoField)", {0, 0}},
    };
    for (const auto& r : rows) {
        DeliveryRig rig;
        rig.fake->set_control(rig.editor, r.text, r.anchor, r.caret);
        auto answer = field_nav::uia_request(rig.delivery(), r.request);
        ASSERT_TRUE(answer) << r.what;
        EXPECT_EQ(field_nav::debug_text(*answer), r.answer) << r.what;
        EXPECT_EQ(selection_sorted(rig), r.selection) << r.what;
    }
}

TEST(fieldUia, FailuresAreNamedAndTheWorkerOutlivesThem) {
    DeliveryRig rig;
    rig.fake->set_control(rig.editor, "[a]", 0, 0);
    auto ask = [&](field_nav::UiaRequest r) {
        auto a = field_nav::uia_request(rig.delivery(), r);
        return a ? field_nav::debug_text(*a) : field_nav::debug_text(a.error());
    };
    rig.fake->fail_automation_call("GetText", 5);
    EXPECT_EQ(ask(field_nav::UiaJump{}), "Failed(\"GetText: 0x00000005\")");
    rig.fake->set_automation_mode(Mode::Unsupported);
    EXPECT_EQ(ask(field_nav::UiaCountFields{}), "Unsupported");
    rig.fake->set_automation_mode(Mode::Normal);
    rig.fake->clear_automation_failures();
    rig.fake->fail_automation_call("GetSelection", 3);
    rig.fake->fail_automation_call("Select", 0x80004005);
    // Without a caret the near reads cannot be made; the whole document still can.
    EXPECT_EQ(ask(field_nav::UiaJump{}), "Failed(\"no caret or selection\")");
    EXPECT_EQ(ask(field_nav::UiaFirstField{}), "Failed(\"Select: 0x80004005\")");
    EXPECT_EQ(rig.fake->automation_connections(), 1);
}

TEST(fieldUia, AHangingWorkerIsAbandonedAndTheNextRequestGetsAFreshOne) {
    DeliveryRig rig;
    rig.fake->set_control(rig.editor, "[a] [b]", 0, 0);
    rig.fake->set_automation_mode(Mode::Hang);
    auto hung = std::async(std::launch::async, [&] { return field_nav::uia_request(rig.delivery(), field_nav::UiaCountFields{}); });
    ASSERT_TRUE(test_support::wait_until([&] { return rig.fake->hanging_calls() == 1 && rig.clock->waiters() == 1; }));
    rig.clock->advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    rig.clock->advance(std::chrono::milliseconds(1));
    auto answer = hung.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, field_nav::UiaFailure::Kind::Timeout);

    rig.fake->set_automation_mode(Mode::Normal); // the stuck call stays stuck
    auto fresh = field_nav::uia_request(rig.delivery(), field_nav::UiaCountFields{});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(field_nav::debug_text(*fresh), "Count(2)");
    EXPECT_EQ(rig.fake->automation_connections(), 2);
    EXPECT_EQ(rig.fake->hanging_calls(), 1);
}

TEST(fieldUia, UnavailableAccessibilityAnswersUnsupportedAtOnce) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unavailable);
    for (int i = 0; i < 3; ++i) {
        auto a = field_nav::uia_request(rig.delivery(), field_nav::UiaFirstField{});
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().kind, field_nav::UiaFailure::Kind::Unsupported);
    }
    EXPECT_EQ(rig.fake->automation_connections(), 1) << "the worker stays and answers without reconnecting";
    EXPECT_EQ(rig.elapsed(), std::chrono::milliseconds(0));
}

// ---- after accessibility may have changed the control ------------------------------------------------

// A control that takes an accessibility selection only as a caret move (GTK 4 with a blank already
// selected): the keys go from where its caret now is, never along a plan over the record's older
// caret (which selected the user's own text), and the record goes.
TEST(fieldJumps, ASelectionTheControlTookAsACaretMoveIsFinishedFromTheCaret) {
    struct Row {
        const char* what;
        FieldJumpDirection direction;
        bool record; // the text came in as a recorded insertion
        std::string text;
        std::size_t caret;
        Sel selected;
    } rows[] = {
        {"next, with a record", FieldJumpDirection::next(), true, "Dear [name], *** and [x]", 24, {5, 11}},
        {"previous, with a record", FieldJumpDirection::previous(), true, "Dear [name], *** and [x]", 24, {21, 24}},
        {"first of an insert, no record", FieldJumpDirection::first_of_insert(2), false, "[p] [q] tail", 7, {0, 3}},
    };
    for (const auto& row : rows) {
        DeliveryRig rig;
        if (row.record) paste_into_editor(rig, row.text);
        else rig.fake->set_control(rig.editor, row.text, row.caret, row.caret);
        rig.fake->select_moves_caret_only(true);
        EXPECT_EQ(jump_to_field(rig.app(), row.direction), FieldJumpResult::ViaKeystrokes) << row.what;
        EXPECT_EQ(selection_sorted(rig), row.selected) << row.what;
        EXPECT_EQ(rig.fake->text(rig.editor), row.text) << row.what;
        EXPECT_FALSE(rig.record()) << row.what;
        EXPECT_TRUE(rig.hints.empty()) << row.what;
    }
}

// The worker is abandoned while it reads the control: it never selects afterwards (the user, typing
// into the blank the keys selected meanwhile, keeps the caret), and the keys planned over the
// record were safe since nothing had been asked of the control.
TEST(fieldUia, AWorkerAbandonedBeforeItsSelectionNeverSelects) {
    DeliveryRig rig;
    paste_into_editor(rig, "Dear [name], *** and [x]");
    rig.fake->hang_call("GetText");
    auto jumped = std::async(std::launch::async, [&] { return jump_to_field(rig.app(), FieldJumpDirection::next()); });
    ASSERT_TRUE(test_support::wait_until([&] { return rig.fake->hanging_calls() == 1 && rig.clock->waiters() == 1; }));
    rig.clock->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(jumped.get(), FieldJumpResult::ViaKeystrokes);
    EXPECT_EQ(selection_sorted(rig), (Sel{5, 11}));
    rig.fake->user_text("Bob");
    ASSERT_EQ(rig.fake->text(rig.editor), "Dear Bob, *** and [x]");
    rig.fake->release_hang();
    // (Time for the worker's late selection, which must not come.)
    EXPECT_FALSE(test_support::wait_until([&] { return selection_sorted(rig) != Sel{8, 8}; }, std::chrono::milliseconds(500)))
        << "selected " << selection_sorted(rig).first << "-" << selection_sorted(rig).second;
}

// The worker is abandoned in the middle of a selection: the jump waits for that call to end, then
// sends no key at all (where the caret went is not known), shows the hint and drops the record.
TEST(fieldUia, AWorkerAbandonedDuringItsSelectionLeavesNoKeyToSend) {
    DeliveryRig rig;
    paste_into_editor(rig, "Dear [name], *** and [x]");
    const auto keys = rig.fake->key_log().size();
    rig.fake->hang_call("Select");
    auto jumped = std::async(std::launch::async, [&] { return jump_to_field(rig.app(), FieldJumpDirection::next()); });
    ASSERT_TRUE(test_support::wait_until([&] { return rig.fake->hanging_calls() == 1 && rig.clock->waiters() == 1; }));
    rig.clock->advance(std::chrono::milliseconds(1500));
    // Now it waits for the selection under way.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.clock->waiters() == 1; }));
    EXPECT_EQ(jumped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    rig.clock->advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(jumped.get(), FieldJumpResult::NoField);
    EXPECT_EQ(rig.fake->key_log().size(), keys) << "keys went out after the control may have changed";
    EXPECT_FALSE(rig.record());
    EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"});
    rig.fake->release_hang();
}

// A window that takes a pasted text in a while after its fetch (GTK 4): the jump's keys over the
// just-pasted text wait until the control shows it, or the first arrow would act on the text
// without it and the selection be off.
TEST(fieldJumps, KeysOverAJustPastedTextWaitUntilTheControlShowsIt) {
    DeliveryRig rig;
    rig.fake->lag_pastes(std::chrono::milliseconds(300));
    paste_into_editor(rig, "Dear [name], *** and [x]");
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::first_of_insert(3)), FieldJumpResult::ViaKeystrokes);
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name], *** and [x]");
    EXPECT_EQ(rig.fake->selected_text(rig.editor), "[name]");
}

// The user goes on typing into the field they asked for while the jump's paced keys still go out:
// their keys reach the window after the jump, into the blank it selected, not among its arrows.
TEST(fieldJumps, KeysTypedDuringAJumpArriveAfterIt) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(Mode::Unsupported);
    paste_into_editor(rig, "Dear [name], *** and [x]");
    const auto calls = rig.fake->calls();
    bool typed = false;
    rig.fake->on_call([&] {
        if (typed || rig.fake->calls() != calls + 1) return;
        typed = true;
        rig.fake->user_text("Bob");
    });
    EXPECT_EQ(jump_to_field(rig.app(), FieldJumpDirection::next()), FieldJumpResult::ViaKeystrokes);
    rig.fake->on_call({});
    EXPECT_TRUE(typed);
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear Bob, *** and [x]");
    EXPECT_FALSE(rig.fake->holding());
}
