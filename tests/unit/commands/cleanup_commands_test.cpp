// The cleanup and review commands on the fake desktop with a stepping clock, and the dictionary
// commands on temporary folders; settings in a store of their own.
#include "actions/review_session.h"
#include "commands/cleanup.h"
#include "commands/dictionaries.h"
#include "common/clock.h"
#include "proofreading/grammar.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "support/delivery_rig.h"
#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using common::log::Level;

class SettingsStoreFixture : public testing::Test {
protected:
    void SetUp() override {
        open_settings_store(data.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                          data / "keys" / "settings.key"});
    }
    void TearDown() override { close_settings_store(); }
    test_support::TempDir data;
};

// ---- apply_review_result -------------------------------------------------------------------------

class cleanup_review_apply : public SettingsStoreFixture {
protected:
    void SetUp() override {
        SettingsStoreFixture::SetUp();
        // The fixture holds the settings store.
        rig = std::make_unique<test_support::DeliveryRig>(test_support::DeliveryRigOptions{.settings_store = false});
        rig->fake->set_control(rig->other, "before ");
        rig->fake->set_clipboard_text("selected text");
        state = std::make_shared<ReviewSessionState>();
        rig->app().manage(state);
        state->replace(ReviewSession{rig->other, "user clip", std::nullopt});
        REVIEW_IN_FLIGHT.store(true);
        rig->app().listen("review-hide", [this](const common::ojson&) { ++review_hides; });
    }
    void open_card() {
        shell::WindowConfig card;
        card.label = "review_overlay";
        ASSERT_TRUE(rig->app().create_window(card));
    }
    bool card_visible() { return rig->host->driver().window("review_overlay")->visible; }

    std::unique_ptr<test_support::DeliveryRig> rig;
    std::shared_ptr<ReviewSessionState> state;
    std::atomic<int> review_hides{0};
    test_support::LogCapture logs;
};

TEST_F(cleanup_review_apply, RefocusedAtOncePastesIntoTheSourceAndRestoresTheClipboard) {
    open_card();
    ASSERT_TRUE(commands::apply_review_result(rig->app(), "Fixed text", false));
    rig->host->settle();
    EXPECT_EQ(rig->fake->text(rig->other), "before Fixed text");
    EXPECT_EQ(rig->fake->text(rig->editor), "");
    EXPECT_EQ(rig->fake->clipboard_text(), "user clip");
    EXPECT_FALSE(card_visible());
    EXPECT_EQ(review_hides.load(), 1);
    EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
    EXPECT_EQ(state->copy(), std::nullopt);
    EXPECT_EQ(logs.messages(Level::Info, "corvane::commands::cleanup"),
              std::vector<std::string>{fmt::format("apply_review_result: refocused=true hwnd=Some({})", rig->other)});
}

TEST_F(cleanup_review_apply, ASourceThatNeverComesBackAnswersAnErrorAndTheCardSaysWhereTheTextIs) {
    open_card();
    rig->fake->refuse_foreground(true);
    const auto before = rig->elapsed();
    const auto answer = commands::apply_review_result(rig->app(), "Fixed text", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not paste: the window the text came from is gone or did not come to the front. "
                              "The text is on the clipboard; paste it with Ctrl+V.");
    EXPECT_EQ(rig->elapsed() - before, std::chrono::milliseconds(500)); // 25 checks, 20 ms apart
    EXPECT_EQ(rig->fake->text(rig->other), "before ");
    EXPECT_EQ(rig->fake->clipboard_text(), "Fixed text");
    rig->host->settle();
    EXPECT_TRUE(card_visible()) << "the card is shown again with the answer";
    EXPECT_EQ(logs.messages(Level::Warn, "corvane::commands::cleanup"),
              std::vector<std::string>{
                  "apply_review_result: could not refocus source \u2014 result left on clipboard for manual paste"});
}

TEST_F(cleanup_review_apply, AClosedSourceOrNoSessionAnswersAnErrorAndLeavesTheTextOnTheClipboard) {
    rig->fake->close_window(rig->other);
    EXPECT_FALSE(commands::apply_review_result(rig->app(), "Fixed", false));
    EXPECT_EQ(rig->fake->clipboard_text(), "Fixed");
    // The session was taken by that apply: the next one has none.
    EXPECT_FALSE(commands::apply_review_result(rig->app(), "Again", false));
    EXPECT_EQ(rig->fake->clipboard_text(), "Again");
}

TEST_F(cleanup_review_apply, AFailedPasteAnswersItsErrorAndLeavesTheTextOnTheClipboard) {
    rig->fake->fail_all_calls(true);
    const auto answer = commands::apply_review_result(rig->app(), "Fixed", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not paste: Failed to press modifier key: key refused. The window did not take the "
                              "pasted text; it is left on the clipboard. The text is on the clipboard; paste it with Ctrl+V.");
    EXPECT_EQ(rig->fake->text(rig->other), "before ");
    EXPECT_EQ(rig->fake->clipboard_text(), "Fixed");
}

// What the card put on the clipboard for the user (Copy, an Apply that could not paste) stays there
// when the card closes.
TEST_F(cleanup_review_apply, CloseKeepsWhatTheCardLeftOnTheClipboard) {
    open_card();
    ASSERT_TRUE(commands::copy_review_result(rig->app(), "Copied"));
    EXPECT_EQ(rig->fake->clipboard_text(), "Copied");
    commands::cancel_review(rig->app());
    EXPECT_EQ(rig->fake->clipboard_text(), "Copied");

    state->replace(ReviewSession{rig->other, "user clip", std::nullopt});
    rig->fake->refuse_foreground(true);
    EXPECT_FALSE(commands::apply_review_result(rig->app(), "Kept open", true));
    ASSERT_TRUE(state->copy()) << "keepOpen leaves the review pending";
    commands::cancel_review(rig->app());
    EXPECT_EQ(rig->fake->clipboard_text(), "Kept open");

    rig->fake->fail_clipboard_write("the clipboard is busy");
    state->replace(ReviewSession{rig->other, "user clip", std::nullopt});
    const auto failed = commands::copy_review_result(rig->app(), "Not copied");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the clipboard is busy");
    EXPECT_EQ(state->copy()->saved_clipboard, "user clip") << "a copy that failed keeps the restore";
}

TEST_F(cleanup_review_apply, KeepOpenLeavesTheCardAndTheSession) {
    open_card();
    ASSERT_TRUE(commands::apply_review_result(rig->app(), "Fixed text", true));
    rig->host->settle();
    EXPECT_EQ(rig->fake->text(rig->other), "before Fixed text");
    EXPECT_TRUE(card_visible());
    EXPECT_EQ(review_hides.load(), 0);
    EXPECT_TRUE(REVIEW_IN_FLIGHT.load());
    ASSERT_TRUE(state->copy());
    EXPECT_EQ(state->copy()->saved_clipboard, "user clip");
}

TEST_F(cleanup_review_apply, CancelPutsTheUserClipboardBackAfterAKeptOpenApply) {
    open_card();
    ASSERT_TRUE(commands::apply_review_result(rig->app(), "Fixed text", true));
    rig->fake->set_clipboard_text("selected text");
    commands::cancel_review(rig->app());
    rig->host->settle();
    EXPECT_EQ(rig->fake->clipboard_text(), "user clip");
    EXPECT_FALSE(card_visible());
    EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
    EXPECT_EQ(state->copy(), std::nullopt);
    // With nothing parked only the card is hidden; the clipboard stays as it is.
    rig->fake->set_clipboard_text("other");
    commands::cancel_review(rig->app());
    rig->host->settle();
    EXPECT_EQ(rig->fake->clipboard_text(), "other");
    EXPECT_EQ(review_hides.load(), 2);
}

TEST_F(cleanup_review_apply, BlankTextPastesNothingAndRestores) {
    open_card();
    ASSERT_TRUE(commands::apply_review_result(rig->app(), " \n ", false));
    EXPECT_EQ(rig->fake->text(rig->other), "before ");
    EXPECT_EQ(rig->fake->clipboard_text(), "user clip");
    EXPECT_TRUE(rig->fake->key_log().empty());
    rig->host->settle();
    EXPECT_FALSE(card_visible());
}

TEST_F(cleanup_review_apply, WithoutACardWindowNoEventButTheFlagIsCleared) {
    ASSERT_TRUE(commands::apply_review_result(rig->app(), "x", false));
    EXPECT_EQ(review_hides.load(), 0);
    EXPECT_FALSE(REVIEW_IN_FLIGHT.load());
}

// A focus face whose foreground window becomes the source only at a given check.
class LateFocus final : public platform::Focus {
public:
    LateFocus(platform::WindowId source, int at_check) : source_(source), at_(at_check) {}
    platform::WindowId foreground_window() override { return ++checks == at_ ? source_ : 0; }
    std::optional<platform::WindowId> focus_window() override { return std::nullopt; }
    bool is_window(platform::WindowId w) override { return w == source_; }
    bool force_foreground_window(platform::WindowId) override { return true; }
    int checks = 0;

private:
    platform::WindowId source_;
    int at_;
};

TEST(cleanup_review_refocus, TheTwentyFifthCheckStillCounts) {
    test_support::SteppingClock clock;
    LateFocus late(7, 25);
    const auto start = clock.now();
    EXPECT_TRUE(commands::refocus_source_window(late, clock, 7));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(480));
    LateFocus never(7, 26);
    EXPECT_FALSE(commands::refocus_source_window(never, clock, 7));
    EXPECT_EQ(never.checks, 25);
    EXPECT_FALSE(commands::refocus_source_window(never, clock, std::nullopt));
}

// ---- preferences, analysis and preview -----------------------------------------------------------

class cleanup_commands : public SettingsStoreFixture {
protected:
    void SetUp() override {
        SettingsStoreFixture::SetUp();
        app.app().listen("cleanup-prefs-changed", [this](const common::ojson& view) { events.push_back(view); });
    }
    std::vector<std::string> muted() { return get_settings().cleanup_muted_rules; }
    test_support::HeadlessApp app;
    std::vector<common::ojson> events;
};

TEST_F(cleanup_commands, MutingValidatesTheIdAndKeepsOrder) {
    ASSERT_TRUE(commands::mute_cleanup_rule(app.app(), "  Spaces  "));
    ASSERT_TRUE(commands::mute_cleanup_rule(app.app(), "PossessiveNoun"));
    EXPECT_EQ(muted(), (std::vector<std::string>{"Spaces", "PossessiveNoun"}));
    for (const std::string& bad : std::vector<std::string>{"", "   ", std::string(101, 'a'), "a_b", "a-b", "a b", "\u00E9t\u00E9"}) {
        auto r = commands::mute_cleanup_rule(app.app(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid rule id");
    }
    EXPECT_EQ(events.size(), 2u); // no event after a refusal
    EXPECT_TRUE(commands::mute_cleanup_rule(app.app(), std::string(100, 'a')));
    auto again = commands::mute_cleanup_rule(app.app(), "Spaces");
    ASSERT_TRUE(again);
    EXPECT_EQ(events.size(), 4u); // written and announced although nothing changed
    EXPECT_EQ(common::dump_compact(events.back()).substr(0, 96),
              R"({"mode":"letter","muted":[{"id":"Spaces","label":"Extra spaces"},{"id":"PossessiveNoun","label":)");
    EXPECT_EQ(again->muted[1].label, "Possessive noun");
}

TEST_F(cleanup_commands, UnmutingUsesTheIdAsGiven) {
    update_settings([](AppSettings& s) { s.cleanup_muted_rules = {"Spaces", "AnA", "Spaces"}; });
    EXPECT_EQ(commands::unmute_cleanup_rule(app.app(), " Spaces").value().muted.size(), 3u);
    EXPECT_EQ(commands::unmute_cleanup_rule(app.app(), "Spaces").value().muted,
              (std::vector<commands::MutedRule>{{"AnA", "\u201Ca\u201D vs \u201Can\u201D"}}));
    EXPECT_EQ(commands::unmute_cleanup_rule(app.app(), "Nope").value().muted.size(), 1u);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(cleanup_commands, WritingMode) {
    EXPECT_EQ(commands::get_cleanup_prefs().mode, WritingMode::Letter);
    EXPECT_EQ(commands::set_cleanup_writing_mode(app.app(), WritingMode::ClinicalNote).value().mode, WritingMode::ClinicalNote);
    EXPECT_EQ(get_settings().cleanup_writing_mode, WritingMode::ClinicalNote);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["mode"], "clinical_note");
}

TEST_F(cleanup_commands, PreviewCleanupTidiesAndAppliesAutomaticFixes) {
    EXPECT_EQ(commands::preview_cleanup("").value(), "");
    EXPECT_EQ(commands::preview_cleanup("  hello ,  world  ").value(), "Hello, world");
    EXPECT_EQ(commands::preview_cleanup("tthe nurse came").value(), "The nurse came");
}

TEST_F(cleanup_commands, AnalyzeTextAnswersAnErrorNotAnEmptyList) {
    auto empty = commands::analyze_text(" \t ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    JargonDictionarySlot slot;
    grammar::Proofreader failing([](std::shared_ptr<const WordDictionary>) -> std::unique_ptr<checker::RuleGroup> {
        throw std::runtime_error("no checker");
    },
                                 slot);
    auto failed = commands::analyze_text_with("some text", failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The offline checker hit an internal error.");
    auto found = commands::analyze_text("tthe nurse");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].rule, "CorvaneDoubledLetter");
}

// ---- dictionaries ----------------------------------------------------------------------------------

class dictionary_commands : public SettingsStoreFixture {
protected:
    void SetUp() override {
        SettingsStoreFixture::SetUp();
        env.folder = data / "dictionaries";
        env.include_medical = true;
        env.slot = &slot;
        env.open_folder = [this](const fs::path& p) -> common::Status {
            opened.push_back(p);
            return {};
        };
    }
    std::vector<std::string> enabled() { return get_settings().enabled_dictionary_packs; }
    JargonDictionarySlot slot;
    commands::DictionaryCommandsEnv env;
    std::vector<fs::path> opened;
};

TEST_F(dictionary_commands, AddingWords) {
    auto added = commands::packs::add_custom_dictionary_word(env, "  naproxen  ");
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, std::vector<std::string>{"naproxen"});
    EXPECT_EQ(enabled(), std::vector<std::string>{"custom"});
    EXPECT_TRUE(slot.snapshot().custom_words->contains("naproxen"));
    EXPECT_EQ(*commands::packs::add_custom_dictionary_word(env, "Naproxen"), std::vector<std::string>{"naproxen"});
    EXPECT_EQ(*commands::packs::add_custom_dictionary_word(env, "\"<Zorbix>\"\x01"), (std::vector<std::string>{"naproxen", "Zorbix"}));
    struct Bad {
        std::string word, message;
    };
    for (const auto& [word, message] : std::vector<Bad>{
             {"", "Enter a word to add."},
             {" '' ", "Enter a word to add."},
             {"two words", "A custom word can't contain spaces \u2014 add one word at a time."},
             {std::string(61, 'a'), "That word is too long (max 60 characters)."},
             {"#tag", "A custom word can't start with #."},
         }) {
        auto r = commands::packs::add_custom_dictionary_word(env, word);
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error(), message);
    }
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "\u00E9";
    EXPECT_TRUE(commands::packs::add_custom_dictionary_word(env, sixty));
    EXPECT_EQ(commands::packs::get_custom_dictionary_words(env).size(), 3u);
}

TEST_F(dictionary_commands, RemovingWordsKeepsTheCustomPackOn) {
    ASSERT_TRUE(commands::packs::add_custom_dictionary_word(env, "Zorbix"));
    EXPECT_EQ(*commands::packs::remove_custom_dictionary_word(env, "  zorbix "), std::vector<std::string>{});
    EXPECT_EQ(enabled(), std::vector<std::string>{"custom"});
    EXPECT_TRUE(slot.snapshot().custom_words->empty());
    EXPECT_EQ(*commands::packs::remove_custom_dictionary_word(env, ""), std::vector<std::string>{});
}

TEST_F(dictionary_commands, AnUnreadableCustomFileIsRefusedAndLeftUnchanged) {
    const std::string unreadable = "Your custom words file couldn't be read in full, so it was left unchanged.";
    fs::create_directories(env.folder);
    const fs::path custom = env.folder / "custom.txt";
    auto expect_refused = [&](const std::string& what) {
        auto added = commands::packs::add_custom_dictionary_word(env, "naproxen");
        ASSERT_FALSE(added) << what;
        EXPECT_EQ(added.error(), unreadable);
        auto removed = commands::packs::remove_custom_dictionary_word(env, "w");
        ASSERT_FALSE(removed) << what;
        EXPECT_EQ(removed.error(), unreadable);
    };
    std::string many;
    for (std::size_t i = 0; i <= kMaxPackTerms; ++i) many += "w\n";
    { std::ofstream(custom) << many; }
    expect_refused("too many words");
    EXPECT_EQ(fs::file_size(custom), many.size());
    fs::resize_file(custom, kMaxPackBytes + 1);
    expect_refused("too large");
    EXPECT_EQ(fs::file_size(custom), kMaxPackBytes + 1);
    fs::remove(custom);
    fs::create_directory(custom);
    expect_refused("a folder");
    fs::remove(custom);
    ASSERT_EQ(::mkfifo(custom.c_str(), 0600), 0);
    expect_refused("a FIFO");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(custom)));
}

TEST_F(dictionary_commands, PacksListEnableReloadAndOpen) {
    auto packs = commands::packs::get_dictionary_packs(env);
    EXPECT_TRUE(fs::is_directory(env.folder));
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].id, "medical");
    commands::packs::set_dictionary_pack_enabled(env, "medical", true);
    commands::packs::set_dictionary_pack_enabled(env, "medical", true);
    EXPECT_EQ(enabled(), std::vector<std::string>{"medical"});
    EXPECT_TRUE(slot.snapshot().jargon_words->contains("metoprolol"));
    { std::ofstream(env.folder / "cardio.txt") << "# label: Heart\nstent\n"; }
    packs = commands::packs::reload_dictionary_packs(env);
    ASSERT_EQ(packs.size(), 2u);
    commands::packs::set_dictionary_pack_enabled(env, "medical", false);
    EXPECT_TRUE(enabled().empty());
    EXPECT_TRUE(commands::packs::open_dictionaries_folder(env));
    EXPECT_EQ(opened, std::vector<fs::path>{env.folder});
    env.open_folder = [](const fs::path&) { return common::err("no file manager"); };
    EXPECT_EQ(commands::packs::open_dictionaries_folder(env).error(), "Failed to open dictionaries folder: no file manager");
}

} // namespace
