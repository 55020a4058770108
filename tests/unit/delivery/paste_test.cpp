// Pasting through the clipboard on the fake desktop: the chords, what the clipboard holds after,
// failures at each chord event, the shared simulator, and what a paste keeps of another owner's offer.
#include "delivery/clipboard.h"
#include "commands/delivery.h"
#include "support/delivery_rig.h"

#include <gtest/gtest.h>

#include <map>

#include <thread>

using namespace corvane;
using test_support::DeliveryRig;
using test_support::KeyEvent;
namespace vk = platform::vk;

namespace {

const platform::ClipboardContents kImage{{{"image/png", std::string("\x89PNG\r\n\x1a\n-bytes", 14)}}};

common::Status paste_with(DeliveryRig& rig, std::string_view text, PasteMethod method, std::uint64_t delay = 60) {
    auto sim = lock_keyboard_simulator(rig.app());
    if (!sim) return common::err(sim.error());
    return paste_via_clipboard(*sim, text, rig.delivery(), method, delay);
}

} // namespace

TEST(clipboardPaste, EachMethodPastesAndTheClipboardComesBack) {
    struct Row {
        PasteMethod method;
        std::vector<KeyEvent> keys;
    } rows[] = {
        {PasteMethod::CtrlV, {{vk::Control, true}, {vk::V, true}, {vk::V, false}, {vk::Control, false}}},
        {PasteMethod::ShiftInsert, {{vk::Shift, true}, {vk::Insert, true}, {vk::Insert, false}, {vk::Shift, false}}},
        {PasteMethod::CtrlShiftV,
         {{vk::Control, true}, {vk::Shift, true}, {vk::V, true}, {vk::V, false}, {vk::Shift, false}, {vk::Control, false}}},
    };
    const std::vector<platform::ClipboardContents> befores = {
        {{{"UTF8_STRING", "previous"}, {"text/plain;charset=utf-8", "previous"}}}, kImage, {}};
    for (const auto& r : rows) {
        for (const auto& before : befores) {
            DeliveryRig rig;
            rig.fake->set_clipboard(before);
            ASSERT_TRUE(paste_with(rig, "Dear [name], ***", r.method));
            EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name], ***");
            EXPECT_EQ(rig.fake->key_log(), r.keys);
            EXPECT_EQ(rig.fake->clipboard(), before) << "the previous owner's targets are all back";
            // The delay and nothing more: the target fetched the text at the chord, and the chord
            // has no hold, so the previous contents are back at once.
            EXPECT_EQ(rig.elapsed(), std::chrono::milliseconds(60));
        }
    }
}

// A window that does not fetch the text at the chord (none has the focus here) has it offered for
// 1 s after the chord; then the paste fails as not taken and the text stays on the clipboard for
// the user, where the previous contents would have hidden it.
TEST(clipboardPaste, AnUnfetchedTextStaysOfferedForASecondAndThenStaysOnTheClipboard) {
    DeliveryRig rig;
    rig.fake->set_clipboard_text("previous");
    rig.fake->focus(0);
    auto r = paste_with(rig, "pasted", PasteMethod::CtrlV);
    ASSERT_FALSE(r);
    EXPECT_TRUE(paste_not_taken(r.error())) << r.error();
    EXPECT_EQ(rig.fake->clipboard_text(), "pasted");
    EXPECT_EQ(rig.elapsed(), std::chrono::milliseconds(60 + 1000));
}

// The chord fits the window (its WM_CLASS as measured on Debian's packages): terminals paste with
// Shift+Insert (xterm has no other paste key), gVim takes every chord as a command of its own (the
// text is typed there), Emacs scrolls at Control+V and yanks the clipboard at Shift+Insert, a
// Chromium app window's instance is its page; the user's own chord stands wherever they chose one.
TEST(clipboardPaste, TheChordFitsTheWindowUnlessTheUserChoseOne) {
    const std::vector<KeyEvent> ctrl_v{{vk::Control, true}, {vk::V, true}, {vk::V, false}, {vk::Control, false}};
    const std::vector<KeyEvent> shift_insert{{vk::Shift, true}, {vk::Insert, true}, {vk::Insert, false}, {vk::Shift, false}};
    const std::vector<KeyEvent> ctrl_shift_v{{vk::Control, true}, {vk::Shift, true}, {vk::V, true},
                                             {vk::V, false},      {vk::Shift, false}, {vk::Control, false}};
    struct Row {
        const char* instance;
        const char* name;
        PasteMethod method;
        std::vector<KeyEvent> keys; // empty: typed
    };
    const Row rows[] = {
        {"xterm", "XTerm", PasteMethod::CtrlV, shift_insert},
        {"lxterminal", "Lxterminal", PasteMethod::CtrlV, shift_insert},
        {"gnome-terminal-server", "Gnome-terminal", PasteMethod::CtrlV, shift_insert},
        {"gvim", "Gvim", PasteMethod::CtrlV, {}},
        {"emacs", "Emacs", PasteMethod::CtrlV, shift_insert},
        {"tmp_page.html", "Chromium", PasteMethod::CtrlV, ctrl_v},
        {"mousepad", "Mousepad", PasteMethod::CtrlV, ctrl_v},
        {"xterm", "XTerm", PasteMethod::CtrlShiftV, ctrl_shift_v},
        {"gvim", "Gvim", PasteMethod::ShiftInsert, shift_insert},
        {"mousepad", "Mousepad", PasteMethod::ShiftInsert, shift_insert},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(int(row.method)));
        DeliveryRig rig;
        rig.fake->set_window_class(rig.editor, row.instance, row.name);
        ASSERT_TRUE(paste_with(rig, "Dear Bob", row.method));
        EXPECT_EQ(rig.fake->text(rig.editor), "Dear Bob");
        EXPECT_EQ(rig.fake->key_log(), row.keys);
        EXPECT_EQ(rig.fake->typed(), row.keys.empty() ? std::vector<std::string>{"Dear Bob"} : std::vector<std::string>{});
    }
}

TEST(clipboardPaste, PastedTextIsMarkedSecretForClipboardHistories) {
    DeliveryRig rig;
    platform::ClipboardContents seen;
    rig.fake->on_call([&] {
        if (rig.fake->key_log().size() == 1) seen = rig.fake->clipboard();
    });
    ASSERT_TRUE(paste_with(rig, "secret words", PasteMethod::CtrlV));
    EXPECT_EQ(seen, (platform::ClipboardContents{{{"UTF8_STRING", "secret words"},
                                                  {"text/plain;charset=utf-8", "secret words"},
                                                  {"x-kde-passwordManagerHint", "secret"}}}));
}

// A chord that fails before its key went out pastes nothing: the text is handed back at once as one
// the window did not take (it stays on the clipboard) and the user's selection comes back. One
// that fails after its key went out is judged by the window's fetch, as any paste.
TEST(clipboardPaste, AChordThatFailsBeforeItsKeyHandsTheTextBack) {
    struct Row {
        PasteMethod method;
        std::size_t failing;
        std::string message; // empty: the key went out, and the window pasted
    } rows[] = {
        {PasteMethod::CtrlV, 0, "Failed to press modifier key: boom"},
        {PasteMethod::CtrlV, 1, "Failed to click V key: boom"},
        {PasteMethod::CtrlV, 2, ""},
        {PasteMethod::ShiftInsert, 0, "Failed to press Shift key: boom"},
        {PasteMethod::ShiftInsert, 1, "Failed to click Insert key: boom"},
        {PasteMethod::ShiftInsert, 2, ""},
        {PasteMethod::CtrlShiftV, 0, "Failed to press modifier key: boom"},
        {PasteMethod::CtrlShiftV, 1, "Failed to press Shift key: boom"},
        {PasteMethod::CtrlShiftV, 2, "Failed to click V key: boom"},
        {PasteMethod::CtrlShiftV, 3, ""},
        {PasteMethod::CtrlShiftV, 4, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("method " + std::to_string(int(r.method)) + ", stroke " + std::to_string(r.failing));
        DeliveryRig rig;
        rig.fake->set_clipboard_text("previous");
        rig.fake->set_primary(rig.other, "selected");
        rig.fake->fail_call(r.failing, "boom");
        auto result = paste_with(rig, "pasted", r.method);
        // Modifiers the chord pressed are not left down.
        EXPECT_TRUE(rig.fake->held_by_simulator().empty());
        EXPECT_EQ(rig.fake->primary_text(), "selected");
        if (r.message.empty()) {
            EXPECT_TRUE(result) << result.error();
            EXPECT_EQ(rig.fake->text(rig.editor), "pasted");
            EXPECT_EQ(rig.fake->clipboard_text(), "previous");
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), r.message + ". " + std::string(kPasteNotTaken));
        EXPECT_TRUE(paste_not_taken(result.error()));
        EXPECT_EQ(rig.fake->text(rig.editor), "");
        EXPECT_EQ(rig.fake->clipboard_text(), "pasted");
        // No wait for a fetch that cannot come.
        EXPECT_EQ(rig.elapsed(), std::chrono::milliseconds(60));
    }
}

TEST(clipboardPaste, AFailedClipboardWriteSendsNoKeys) {
    DeliveryRig rig;
    rig.fake->set_clipboard_text("previous");
    rig.fake->fail_clipboard_write("owner refused");
    auto r = paste_with(rig, "pasted", PasteMethod::CtrlV);
    EXPECT_EQ(r.error(), "Failed to write to clipboard: owner refused");
    EXPECT_TRUE(rig.fake->key_log().empty());
    EXPECT_EQ(rig.fake->clipboard_text(), "previous");
}

TEST(clipboardPaste, OtherMethodsAreRefused) {
    DeliveryRig rig;
    EXPECT_EQ(paste_with(rig, "x", PasteMethod::Direct).error(), "Invalid paste method for clipboard paste");
    EXPECT_TRUE(rig.fake->key_log().empty());
}

TEST(clipboardPasteText, PastesRecordsAndCountsItself) {
    DeliveryRig rig;
    rig.fake->set_clipboard(kImage);
    std::vector<std::int64_t> in_flight;
    rig.fake->on_call([&] { in_flight.push_back(rig.delivery().synthetic_inputs_in_flight()); });
    ASSERT_TRUE(paste_text("Dear [name], ***", rig.app()));
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name], ***");
    EXPECT_EQ(rig.fake->clipboard(), kImage);
    EXPECT_EQ(in_flight, (std::vector<std::int64_t>{1, 1, 1}));
    EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);
    EXPECT_EQ(rig.delivery().last_synthetic_input_end_ms(), 20u); // the delay; fetched at the chord
    ASSERT_TRUE(rig.record());
    EXPECT_EQ(rig.record()->text, U"Dear [name], ***");
}

// A phrase with line breaks (a typed trigger's, a dictated one's) pasted at a terminal's prompt runs
// nothing there: the terminal gets its breaks as spaces; an editor gets them as they are.
TEST(clipboardPasteText, APhrasesLineBreaksNeverRunATerminalsCommand) {
    struct Row {
        const char* instance;
        const char* name;
        const char* arrived;
    } rows[] = {{"xterm", "XTerm", "Regards, Bob "}, {"mousepad", "Mousepad", "Regards,\nBob\n"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.instance);
        DeliveryRig rig;
        rig.fake->set_window_class(rig.editor, r.instance, r.name);
        ASSERT_TRUE(paste_text("Regards,\nBob\n", rig.app(), rig.editor));
        EXPECT_EQ(rig.fake->text(rig.editor), r.arrived);
    }
}

TEST(clipboardPasteText, FailuresClearTheRecordAndEmptyTextTouchesNothing) {
    DeliveryRig rig;
    ASSERT_TRUE(paste_text("first [x]", rig.app()));
    ASSERT_TRUE(rig.record());
    rig.fake->fail_call(1, "no key");
    EXPECT_EQ(paste_text("second", rig.app()).error(), "Failed to click V key: no key. " + std::string(kPasteNotTaken));
    EXPECT_FALSE(rig.record());
    EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);

    const auto calls = rig.fake->calls();
    const auto before = rig.elapsed();
    EXPECT_TRUE(paste_text("", rig.app()));
    EXPECT_EQ(rig.fake->calls(), calls);
    EXPECT_EQ(rig.elapsed(), before);
}

TEST(clipboardPasteText, WithoutTheSimulatorItFailsAndClearsTheRecord) {
    DeliveryRig rig(test_support::without_keysim());
    auto r = paste_text("text", rig.app());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("KeyboardSimulatorState"), std::string::npos);
    EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);
}

TEST(clipboardPasteText, TwoProducersNeverInterleaveTheirCycles) {
    DeliveryRig rig;
    std::thread other([&] { ASSERT_TRUE(paste_text("one ", rig.app())); });
    ASSERT_TRUE(paste_text("two ", rig.app()));
    other.join();
    const auto log = rig.fake->key_log();
    ASSERT_EQ(log.size(), 8u);
    const std::vector<KeyEvent> chord{{vk::Control, true}, {vk::V, true}, {vk::V, false}, {vk::Control, false}};
    EXPECT_TRUE(std::equal(chord.begin(), chord.end(), log.begin()));
    EXPECT_TRUE(std::equal(chord.begin(), chord.end(), log.begin() + 4));
    const auto text = rig.fake->text(rig.editor);
    EXPECT_TRUE(text == "one two " || text == "two one ") << text;
}

TEST(clipboardForeground, ForcingTheForegroundAnswersWhetherItWorked) {
    DeliveryRig rig;
    EXPECT_TRUE(force_foreground_window(rig.app(), rig.other));
    EXPECT_EQ(rig.fake->foreground(), rig.other);
    rig.fake->close_window(rig.editor);
    EXPECT_FALSE(force_foreground_window(rig.app(), rig.editor));
    rig.fake->refuse_foreground(true);
    EXPECT_FALSE(force_foreground_window(rig.app(), rig.other));
}

TEST(clipboardKeysim, APoisonedSimulatorRefusesLaterHolders) {
    KeyboardSimulatorState state(nullptr);
    try {
        auto locked = state.lock();
        ASSERT_TRUE(locked);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto again = state.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Failed to lock keyboard simulator: a previous holder failed while holding it");
}

TEST(clipboardKeysim, InitializeRegistersOnceAndTypingToolsAreAuto) {
    DeliveryRig rig(test_support::without_keysim());
    EXPECT_FALSE(rig.app().try_state<KeyboardSimulatorState>());
    commands::initialize_keysim(rig.app());
    auto first = rig.app().try_state<KeyboardSimulatorState>();
    ASSERT_TRUE(first);
    commands::initialize_keysim(rig.app());
    EXPECT_EQ(rig.app().try_state<KeyboardSimulatorState>(), first);
    EXPECT_TRUE(paste_text("now it types", rig.app()));
    EXPECT_EQ(commands::get_available_typing_tools(), std::vector<std::string>{"auto"});
}

// What a paste keeps of another owner's offer: the text read once, in the first encoding that
// answers (UTF8_STRING first), and kept in every encoding the owner offers that can hold it, while
// it fits; then the rest while it fits. A text too large is not read again in another encoding.
TEST(clipboardSave, TheTextIsReadOnceAndKeptInTheEncodingsThatFit) {
    const std::size_t mb = 1u << 20;
    struct Offer {
        std::string target;
        std::size_t size = 0;    // bytes of 'x' ...
        std::string bytes = {};  // ... or these bytes; "" with size 0: the owner does not answer
    };
    struct Row {
        const char* what;
        std::vector<Offer> offer;
        std::vector<std::string> kept;
        std::vector<std::string> read;
        std::map<std::string, std::string> kept_bytes = {}; // what some of the kept targets hold
    };
    const std::string cafe = "caf\xc3\xa9", cafe_latin1 = "caf\xe9", yen = "\xe5\x86\x86"; // café, 円
    const Row rows[] = {
        {"a GTK text of 5.5 MB in six encodings",
         {{"TIMESTAMP", 4}, {"TARGETS", 40}, {"MULTIPLE", 0}, {"SAVE_TARGETS", 0}, {"UTF8_STRING", 5 * mb + mb / 2},
          {"COMPOUND_TEXT", 5 * mb + mb / 2}, {"TEXT", 5 * mb + mb / 2}, {"STRING", 5 * mb + mb / 2},
          {"text/plain;charset=utf-8", 5 * mb + mb / 2}, {"text/plain", 5 * mb + mb / 2}},
         {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain", "COMPOUND_TEXT"},
         {"UTF8_STRING"}},
        {"a text too large to keep beside an image",
         {{"image/png", 1000}, {"STRING", 40 * mb}, {"UTF8_STRING", 40 * mb}},
         {"image/png"},
         {"UTF8_STRING", "image/png"}},
        {"an image after a text that nearly fills the limit",
         {{"UTF8_STRING", 31 * mb}, {"image/png", 2 * mb}, {"x-special", 10}},
         {"UTF8_STRING", "x-special"},
         {"UTF8_STRING", "image/png", "x-special"}},
        {"a Latin-1 text in every encoding",
         {{"UTF8_STRING", 0, cafe}, {"STRING", 0, cafe_latin1}, {"TEXT", 0, cafe}, {"COMPOUND_TEXT", 0, cafe_latin1},
          {"text/plain", 0, "caf?"}},
         {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT"},
         {"UTF8_STRING"},
         {{"UTF8_STRING", cafe}, {"STRING", cafe_latin1}, {"TEXT", cafe}, {"COMPOUND_TEXT", cafe_latin1}}},
        {"a text beyond Latin-1: only the encodings that hold it",
         {{"UTF8_STRING", 0, yen}, {"STRING", 0, "?"}, {"text/plain;charset=utf-8", 0, yen}},
         {"UTF8_STRING", "text/plain;charset=utf-8"},
         {"UTF8_STRING"},
         {{"text/plain;charset=utf-8", yen}}},
        {"an owner that answers in Latin-1 only",
         {{"STRING", 0, cafe_latin1}, {"UTF8_STRING", 0, ""}, {"text/plain", 0, "abc"}},
         {"UTF8_STRING", "STRING"},
         {"UTF8_STRING", "STRING"},
         {{"UTF8_STRING", cafe}, {"STRING", cafe_latin1}}},
        {"an owner of compound text alone keeps its own bytes",
         {{"COMPOUND_TEXT", 0, "\x1b-Aabc"}, {"TEXT", 0, ""}},
         {"COMPOUND_TEXT"},
         {"TEXT", "COMPOUND_TEXT"},
         {{"COMPOUND_TEXT", "\x1b-Aabc"}}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> offered, read;
        for (const auto& o : row.offer) offered.push_back(o.target);
        const auto kept = platform::keep_clipboard_targets(
            offered, [&](const std::string& target, std::size_t room) -> std::expected<std::string, platform::ClipboardReadFailure> {
                read.push_back(target);
                for (const auto& o : row.offer)
                    if (o.target == target) {
                        if (o.size == 0 && o.bytes.empty()) break;
                        if (std::max(o.size, o.bytes.size()) > room) return std::unexpected(platform::ClipboardReadFailure::TooLarge);
                        return o.bytes.empty() ? std::string(o.size, 'x') : o.bytes;
                    }
                return std::unexpected(platform::ClipboardReadFailure::Unreadable);
            });
        std::vector<std::string> names;
        for (const auto& [name, bytes] : kept.targets) names.push_back(name);
        EXPECT_EQ(names, row.kept) << row.what;
        EXPECT_EQ(read, row.read) << row.what;
        for (const auto& [name, bytes] : kept.targets)
            if (row.kept_bytes.contains(name)) {
                EXPECT_EQ(bytes, row.kept_bytes.at(name)) << row.what << ": " << name;
            }
    }
}
