// Flows over the selection of another application on the fake desktop: the copy with its sentinel,
// the cleanup shortcut, the review shortcut's endings and its card, and the confident fixes.
#include "actions/cleanup_selection.h"
#include "actions/review_selection.h"
#include "actions/review_session.h"
#include "actions/action_map.h"
#include "actions/selection_check.h"
#include "actions/selection_copy.h"
#include "proofreading/dictionary_packs.h"
#include "windows/overlay.h"
#include "platform/global_shortcuts.h"
#include "shortcut/services.h"
#include "shell/app.h"
#include "support/dictation_rig.h"
#include "support/log_capture.h"
#include "support/shortcut_fakes.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace corvane;
using Level = common::log::Level;
namespace vk = platform::vk;

TextSuggestion fix(std::size_t start, std::size_t end, std::vector<std::string> replacements, bool confident = true) {
    TextSuggestion s;
    s.start = start;
    s.end = end;
    s.replacements = std::move(replacements);
    s.confident = confident;
    return s;
}

TEST(actions_selection, ConfidentFixes) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<TextSuggestion> suggestions;
        std::string fixed;
        std::size_t count;
    };
    const Row rows[] = {
        {"two fixes from the end", "Teh  cat", {fix(0, 3, {"The"}), fix(3, 5, {" "})}, "The cat", 2},
        {"overlap: the later start wins", "abcdefgh", {fix(2, 6, {"X"}), fix(0, 4, {"Y"})}, "abXgh", 1},
        {"equal starts, replacement first", "abcdef", {fix(3, 5, {"X"}), fix(3, 3, {"Y"})}, "abcYXf", 2},
        {"equal starts, insertion first", "abcdef", {fix(3, 3, {"Y"}), fix(3, 5, {"X"})}, "abcYdef", 1},
        {"no replacement skipped, empty one deletes", "a bad word", {fix(2, 6, {}), fix(6, 10, {""})}, "a bad ", 1},
        {"beyond the text", "short", {fix(3, 9, {"x"})}, "short", 0},
        {"characters, not bytes", "café au lait", {fix(5, 7, {"with"})}, "café with lait", 1},
        {"not confident", "Teh", {fix(0, 3, {"The"}, false)}, "Teh", 0},
    };
    for (const auto& row : rows) {
        const auto [fixed, count] = apply_confident_fixes(row.text, row.suggestions);
        EXPECT_EQ(fixed, row.text.empty() ? "" : row.fixed) << row.name;
        EXPECT_EQ(count, row.count) << row.name;
    }
}

struct SelectionRig : test_support::DictationRig {
    test_support::LogCapture logs;
    explicit SelectionRig(test_support::DictationRigOptions o = {}) : DictationRig(o) {
        desktop->set_clipboard_text("user clipboard");
    }
    // Selects `selected` inside `text` in the editor.
    void select(const std::string& text, std::size_t from, std::size_t to) { desktop->set_control(editor, text, from, to); }
    std::vector<std::string> info() const { return logs.messages(Level::Info, "corvane::actions"); }
};

TEST(actions_selection, CopyTakesTheSelectionAndSavesTheClipboard) {
    SelectionRig rig;
    rig.select("one  hello  two", 3, 12);
    auto copied = copy_selection(rig.app());
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ((*copied)->saved, "user clipboard");
    EXPECT_EQ((*copied)->selected, "  hello  ");
    EXPECT_EQ(rig.desktop->clipboard_text(), "  hello  ") << "the caller gives the clipboard back";
    EXPECT_EQ(rig.info(), std::vector<std::string>{"copy_selection: captured 9 chars"});
}

TEST(actions_selection, NothingUsableGivesTheClipboardBack) {
    struct Row {
        const char* name;
        std::function<void(SelectionRig&)> arrange;
        const char* reason;
    };
    const Row rows[] = {
        {"nothing selected", [](SelectionRig& r) { r.select("text", 4, 4); },
         "sentinel SURVIVED — synthetic Ctrl+C never landed (app in menu/keytip mode?)"},
        {"blank selection", [](SelectionRig& r) { r.select("a \n b", 1, 3); }, "copy landed but selection was empty"},
        {"the selection is the sentinel", [](SelectionRig& r) { r.select(std::string(kClipSentinel), 0, 25); },
         "sentinel SURVIVED — synthetic Ctrl+C never landed (app in menu/keytip mode?)"},
    };
    for (const auto& row : rows) {
        SelectionRig rig;
        row.arrange(rig);
        auto copied = copy_selection(rig.app());
        ASSERT_TRUE(copied) << row.name;
        EXPECT_FALSE(*copied) << row.name;
        EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard") << row.name;
        EXPECT_EQ(rig.info(), std::vector<std::string>{std::string("copy_selection: no usable selection (") + row.reason + ")"})
            << row.name;
    }
}

TEST(actions_selection, CopyWithoutKeyboardSimulatorNeverLands) {
    test_support::DictationRigOptions o;
    o.keysim = false;
    SelectionRig rig(o);
    rig.select("hello", 0, 5);
    auto copied = copy_selection(rig.app());
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
    EXPECT_TRUE(rig.desktop->key_log().empty());
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
}

TEST(actions_selection, HeldModifiersAreLetGoFirst) {
    SelectionRig rig;
    rig.select("hello", 0, 5);
    rig.desktop->hold_user_key(vk::Control, true);
    rig.desktop->hold_user_key(vk::Shift, true);
    auto copied = copy_selection(rig.app());
    ASSERT_TRUE(copied && *copied);
    const auto log = rig.desktop->key_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], (test_support::KeyEvent{vk::Shift, false}));
    EXPECT_EQ(log[1], (test_support::KeyEvent{vk::Control, false}));
}

TEST(actions_selection, CopyFailsWithoutAClipboard) {
    test_support::DictationRigOptions o;
    o.text_delivery = false;
    test_support::DictationRig rig(o);
    auto copied = copy_selection(rig.app());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "copy task failed: the clipboard is not available");
}

// ---- cleanup shortcut -----------------------------------------------------------------------------

TEST(actions_cleanup, CleansPastesAndGivesTheClipboardBack) {
    struct Row {
        const char* text;
        const char* after;
    };
    const Row rows[] = {{"hello , world", "Hello, world"}, {"Already clean.", "Already clean."}};
    for (const auto& row : rows) {
        SelectionRig rig;
        rig.select(row.text, 0, std::string_view(row.text).size());
        ASSERT_TRUE(run_cleanup_selection(rig.app()));
        EXPECT_EQ(rig.desktop->text(rig.editor), row.after);
        EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    }
}

// Emacs takes Control+C as the start of a command and yanks beside its region, not over it: the
// cleanup reads the region from PRIMARY, sends no key, and hands the cleaned text back on the
// clipboard with the hint; the region stays as it was.
TEST(actions_cleanup, InEmacsTheRegionIsReadFromPrimaryAndTheCleanedTextHandedBack) {
    SelectionRig rig;
    rig.desktop->set_window_class(rig.editor, "emacs", "Emacs");
    rig.select("hello , world", 0, 13);
    rig.desktop->set_primary(rig.editor, "hello , world");
    rig.desktop->clear_key_log();
    ASSERT_TRUE(run_cleanup_selection(rig.app()));
    rig.host->settle();
    EXPECT_TRUE(rig.desktop->key_log().empty());
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello , world");
    EXPECT_EQ(rig.desktop->clipboard_text(), "Hello, world");
    const auto events = rig.driver().events(kRecordingOverlayLabel);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload.value("key", ""), "pasteNotTaken");
}

TEST(actions_cleanup, ASecondPressWhileAFlowRunsIsIgnored) {
    SelectionRig rig;
    rig.select("hello , world", 0, 13);
    CLEANUP_IN_FLIGHT.store(true); // a flow is running
    start_cleanup_selection(rig.app());
    EXPECT_EQ(rig.info(), (std::vector<std::string>{"Clean-up-selection hotkey fired",
                                                    "Clean-up-selection re-fire ignored (a clean-up is still running)"}));
    CLEANUP_IN_FLIGHT.store(false);
    start_cleanup_selection(rig.app());
    ASSERT_TRUE(test_support::wait_until([&] { return rig.desktop->text(rig.editor) == "Hello, world"; }));
    ASSERT_TRUE(test_support::wait_until([&] { return !CLEANUP_IN_FLIGHT.load(); })) << "the flow's end clears it";
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
}

// ---- a long check: shown, and cancelled by a second press or Escape ----------------------------------

// Stands in for the spelling dictionary while published in the process-wide slot: knows no word,
// and holds the first suggestion until the test lets it go.
class HeldDictionary final : public WordDictionary {
public:
    bool knows(std::string_view) const override { return false; }
    bool knows_exact(std::string_view) const override { return false; }
    std::vector<std::string> suggest(std::string_view) const override {
        std::unique_lock l(mu_);
        ++asked_;
        cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
        return {"fixed"};
    }
    const std::unordered_map<std::string, std::vector<std::vector<std::string>>>& phrase_terms() const override {
        return phrases_;
    }
    bool wait_asked() const {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(20), [&] { return asked_ > 0; });
    }
    int asked() const {
        std::lock_guard l(mu_);
        return asked_;
    }
    void release() const {
        std::lock_guard l(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable int asked_ = 0;
    mutable bool released_ = false;
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> phrases_;
};

// Publishes a HeldDictionary for the life of the object, then the dictionary that was there before.
struct HeldChecks {
    HeldChecks() : before(jargon_dictionary_slot().snapshot()) {
        jargon_dictionary_slot().publish({dictionary, before.jargon_words, before.custom_words,
                                          jargon_dictionary_slot().next_generation()});
    }
    ~HeldChecks() {
        dictionary->release();
        before.generation = jargon_dictionary_slot().next_generation();
        jargon_dictionary_slot().publish(before);
    }
    std::shared_ptr<HeldDictionary> dictionary = std::make_shared<HeldDictionary>();
    JargonDictionary before;
};

// The overlay page's events from the first "show-overlay" of that state on; empty when there was none.
std::vector<std::string> events_since_shown(test_support::DictationRig& rig, const std::string& state) {
    std::vector<std::string> out;
    for (const auto& e : rig.driver().events(kRecordingOverlayLabel))
        if (!out.empty() || (e.event == "show-overlay" && e.payload == state)) out.push_back(e.event);
    return out;
}
bool shown_state(test_support::DictationRig& rig, const std::string& state) { return !events_since_shown(rig, state).empty(); }

// Escape reaches the program through the global-shortcut back end here.
std::shared_ptr<test_support::ScriptedKeyGrabber> grab_keys(test_support::DictationRig& rig) {
    rig.change_settings([](AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
    auto grabber = std::make_shared<test_support::ScriptedKeyGrabber>();
    auto services = std::make_shared<ShortcutServices>();
    services->global = std::make_shared<platform::GlobalShortcutFacility>(grabber);
    services->action_for = actions::action_lookup(rig.app().weak_from_this());
    complete_services(services);
    rig.app().manage(services);
    return grabber;
}

TEST(actions_check, ALongReviewSaysSoAndASecondPressCancelsIt) {
    HeldChecks held;
    SelectionRig rig;
    rig.app().manage<ReviewSessionState>(std::make_shared<ReviewSessionState>());
    rig.change_settings([](AppSettings& s) { s.review_instant_apply = false; });
    rig.select("Teh cat sat on teh mat", 0, 22);
    REVIEW_IN_FLIGHT.store(false);
    const int sleepers = rig.timers->sleepers();
    start_review_selection(rig.app());
    ASSERT_TRUE(held.dictionary->wait_asked()) << "the text is being checked";
    EXPECT_FALSE(shown_state(rig, "checking")) << "not before the check has lasted a moment";
    ASSERT_TRUE(test_support::wait_for_sleepers(*rig.timers, sleepers + 1));
    rig.timers->advance(kCheckingShownAfter);
    ASSERT_TRUE(test_support::wait_until([&] { return shown_state(rig, "checking"); }));
    EXPECT_TRUE(rig.driver().window(kRecordingOverlayLabel)->visible);

    start_review_selection(rig.app());
    EXPECT_EQ(rig.info().back(), "Review-selection pressed again: cancelling the running review");
    held.dictionary->release();
    ASSERT_TRUE(test_support::wait_until([&] { return !REVIEW_IN_FLIGHT.load(); }));
    rig.host->settle();
    EXPECT_EQ(held.dictionary->asked(), 1) << "the check stopped at the next misspelling";
    EXPECT_EQ(rig.desktop->text(rig.editor), "Teh cat sat on teh mat");
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    EXPECT_FALSE(rig.driver().window(kReviewOverlayLabel)->visible) << "no card opens";
    const auto after = events_since_shown(rig, "checking");
    EXPECT_NE(std::find(after.begin(), after.end(), "hide-overlay"), after.end()) << "the overlay goes";
    const auto info = rig.info();
    EXPECT_NE(std::find(info.begin(), info.end(), "Review selection cancelled"), info.end());
}

TEST(actions_check, EscapeCancelsALongCleanup) {
    HeldChecks held;
    SelectionRig rig;
    auto keys = grab_keys(rig);
    rig.select("teh cat sat on teh mat", 0, 22);
    CLEANUP_IN_FLIGHT.store(false);
    start_cleanup_selection(rig.app());
    ASSERT_TRUE(held.dictionary->wait_asked());
    ASSERT_TRUE(test_support::wait_until([&] { return keys->held() == std::vector<std::string>{"escape"}; }))
        << "Escape is live while the text is checked";
    ASSERT_TRUE(keys->press("escape"));
    ASSERT_TRUE(test_support::wait_until([&] {
        const auto done = rig.logs.messages(Level::Info, "corvane::actions::operation_cancel");
        return std::find(done.begin(), done.end(), "Operation cancellation completed - returned to idle state") != done.end();
    })) << "Escape runs the cancel action";
    held.dictionary->release();
    ASSERT_TRUE(test_support::wait_until([&] { return !CLEANUP_IN_FLIGHT.load(); }));
    rig.host->settle();
    EXPECT_EQ(held.dictionary->asked(), 1);
    EXPECT_EQ(rig.desktop->text(rig.editor), "teh cat sat on teh mat") << "nothing is pasted";
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    EXPECT_TRUE(test_support::wait_until([&] { return keys->held().empty(); })) << "Escape goes back to the applications";
    const auto info = rig.info();
    EXPECT_NE(std::find(info.begin(), info.end(), "Clean-up selection cancelled"), info.end());
}

// ---- review shortcut ------------------------------------------------------------------------------

struct ReviewRig : SelectionRig {
    ReviewRig() {
        app().manage<ReviewSessionState>(std::make_shared<ReviewSessionState>());
        REVIEW_IN_FLIGHT.store(false);
    }
    shell::HeadlessDriver::WindowState card() { return *driver().window(kReviewOverlayLabel); }
};

TEST(actions_review, NothingToFixRestoresTheClipboardAndHints) {
    ReviewRig rig;
    rig.change_settings([](AppSettings& s) { s.review_instant_apply = false; });
    rig.select("The cat sat on the mat.", 0, 23);
    ASSERT_TRUE(run_review_selection(rig.app()));
    rig.host->settle();
    EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
    EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
    EXPECT_EQ(rig.desktop->text(rig.editor), "The cat sat on the mat.");
    const auto events = rig.driver().events(kRecordingOverlayLabel);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload.dump(), R"({"key":"reviewNoIssues","ms":1600})");
    EXPECT_FALSE(rig.card().visible);
}

// No selection was read: the copy keystroke never landed (the window ignored Control+C), or a
// terminal copied an empty text because nothing was selected there (LXTerminal does). Both
// selection flows type nothing, leave the window's text and the clipboard as they were, and say so
// on the overlay.
TEST(actions_selection, AFlowThatReadsNoSelectionTypesNothingAndSaysSo) {
    struct Row {
        const char* name;
        bool terminal;
        std::pair<std::size_t, std::size_t> selected;
    };
    for (const Row& row : {Row{"the copy did not land", false, {0, 11}}, Row{"nothing selected in a terminal", true, {4, 4}}}) {
        for (const bool review : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (review ? ", review selection" : ", cleanup selection"));
            ReviewRig rig;
            rig.change_settings([](AppSettings& s) { s.review_instant_apply = true; });
            if (row.terminal) rig.desktop->set_window_class(rig.editor, "lxterminal", "Lxterminal");
            rig.select("teh cat sat", row.selected.first, row.selected.second);
            if (!row.terminal) rig.desktop->fail_all_calls(true, "the window ignored the key");
            ASSERT_TRUE(review ? run_review_selection(rig.app()) : run_cleanup_selection(rig.app()));
            rig.host->settle();
            rig.desktop->fail_all_calls(false);
            EXPECT_TRUE(rig.desktop->typed().empty());
            EXPECT_EQ(rig.desktop->text(rig.editor), "teh cat sat");
            EXPECT_EQ(rig.desktop->selection(rig.editor), row.selected);
            EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
            const auto events = rig.driver().events(kRecordingOverlayLabel);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().payload.dump(), R"({"key":"selectionNotCopied","ms":2600})");
            EXPECT_FALSE(rig.card().visible);
        }
    }
}

TEST(actions_review, CardOpensByThePointerWithThePendingText) {
    ReviewRig rig;
    rig.change_settings([](AppSettings& s) { s.review_instant_apply = false; });
    rig.driver().set_cursor_position({1700, 500});
    rig.select("Teh cat", 0, 7);
    REVIEW_IN_FLIGHT.store(true); // set by the press
    ASSERT_TRUE(run_review_selection(rig.app()));
    rig.host->settle();
    EXPECT_TRUE(REVIEW_IN_FLIGHT.load()) << "the open card keeps the flag";
    const auto card = rig.card();
    EXPECT_TRUE(card.visible);
    EXPECT_TRUE(card.focused);
    EXPECT_EQ(card.position, (shell::LogicalPosition{1268, 512}));
    ASSERT_FALSE(card.events.empty());
    EXPECT_EQ(card.events.back().event, "review-text");
    EXPECT_EQ(card.events.back().payload.dump(), R"({"ai_available":false,"text":"Teh cat"})");
    auto pending = rig.app().state<ReviewSessionState>()->copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->saved_clipboard, "user clipboard");
    EXPECT_EQ(pending->source_window, rig.editor);
    EXPECT_EQ(pending->payload, (std::pair<std::string, bool>{"Teh cat", false}));

    // A press while the card is up raises it and copies nothing.
    const auto keys = rig.desktop->key_log().size();
    start_review_selection(rig.app());
    EXPECT_EQ(rig.info().back(), "Review overlay already open \u2014 raising it to the front");
    EXPECT_EQ(rig.desktop->key_log().size(), keys);
}

TEST(actions_review, InstantApplyPastesOnlyIntoTheSourceWindow) {
    for (const bool moved_away : {false, true}) {
        ReviewRig rig;
        rig.select("tthe cat", 0, 8);
        if (moved_away)
            rig.desktop->on_call([&] {
                // The user switches windows while the selection is being copied.
                if (rig.desktop->foreground() == rig.editor && rig.desktop->clipboard_text() == "tthe cat")
                    rig.desktop->focus(rig.other);
            });
        REVIEW_IN_FLIGHT.store(true);
        ASSERT_TRUE(run_review_selection(rig.app()));
        rig.host->settle();
        EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
        if (moved_away) {
            EXPECT_EQ(rig.desktop->text(rig.editor), "tthe cat");
            EXPECT_EQ(rig.desktop->text(rig.other), "");
            EXPECT_EQ(rig.desktop->clipboard_text(), "the cat") << "left on the clipboard for the user";
        } else {
            EXPECT_EQ(rig.desktop->text(rig.editor), "the cat");
            EXPECT_EQ(rig.desktop->clipboard_text(), "user clipboard");
        }
        const auto events = rig.driver().events(kRecordingOverlayLabel);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().payload.dump(), R"({"key":"reviewApplied","count":1,"ms":2600})");
    }
}

// A control that takes no text (a text view with editing off) fetches a paste and changes nothing:
// the cleaned and the reviewed selection are left on the clipboard for the user, and the overlay
// says that they were not pasted, not that the fixes were applied.
TEST(actions_readOnly, CleanupAndReviewHandTheirTextBack) {
    for (const bool review : {false, true}) {
        ReviewRig rig;
        rig.select("tthe cat", 0, 8);
        rig.desktop->set_read_only(rig.editor, true);
        if (review) {
            REVIEW_IN_FLIGHT.store(true);
            ASSERT_TRUE(run_review_selection(rig.app()));
        } else {
            ASSERT_TRUE(run_cleanup_selection(rig.app()));
        }
        rig.host->settle();
        EXPECT_EQ(rig.desktop->text(rig.editor), "tthe cat") << review;
        EXPECT_EQ(rig.desktop->clipboard_text(), review ? "the cat" : "The cat") << review;
        const auto events = rig.driver().events(kRecordingOverlayLabel);
        ASSERT_FALSE(events.empty()) << review;
        EXPECT_EQ(events.back().payload.dump(), R"({"key":"pasteNotTaken","ms":4000})") << review;
    }
}

TEST(actions_review, SecondPressWhileCopyingIsIgnored) {
    ReviewRig rig;
    REVIEW_IN_FLIGHT.store(true);
    start_review_selection(rig.app());
    EXPECT_EQ(rig.info(), (std::vector<std::string>{
                              "Review-selection hotkey fired",
                              "Review-selection re-fire ignored (open in flight; not raising a hidden card)"}));
}

TEST(actions_review, MissingCardWindowEndsWithAWarning) {
    test_support::DictationRigOptions o;
    o.overlays = false;
    ReviewRig* unused = nullptr;
    (void)unused;
    test_support::DictationRig rig(o);
    rig.app().manage<ReviewSessionState>(std::make_shared<ReviewSessionState>());
    rig.change_settings([](AppSettings& s) { s.review_instant_apply = false; });
    rig.desktop->set_clipboard_text("user clipboard");
    rig.desktop->set_control(rig.editor, "Teh cat", 0, 7);
    test_support::LogCapture logs;
    REVIEW_IN_FLIGHT.store(false);
    start_review_selection(rig.app());
    ASSERT_TRUE(test_support::wait_until([&] { return !logs.messages(Level::Warn, "corvane::actions").empty(); }));
    EXPECT_EQ(logs.messages(Level::Warn, "corvane::actions"),
              std::vector<std::string>{"Review selection failed: review overlay window missing"});
    ASSERT_TRUE(test_support::wait_until([&] { return !REVIEW_IN_FLIGHT.load(); }));
}

} // namespace
