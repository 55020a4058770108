// The end of a live-typed dictation with the real program on a private desktop: a text that types
// for longer than any fixed wait is done only once it is typed.
#include "support/dictation_desktop.h"
#include "support/x11_input.h"

#include <gtest/gtest.h>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

// A model whose dictation is 2,000 characters long.
constexpr std::string_view kLongModel = "native/says_long.gguf";
constexpr std::string_view kUsersClipboard = "the user's own clipboard";

std::string delivery_records(const DictationDesktop& d) {
    return d.log_lines_with({"::actions", "::delivery", "coordinator", "overlay hint", "[ERROR]", "[WARN]"});
}

// A live-typed dictation of 2,000 characters at the default settings (8 ms a character: more than
// 16 s of typing). It ends only when its text is typed: the history row and the idle tray come after
// the program's last key, the text arrives whole and the clipboard stays the user's; meanwhile the
// overlay says that the text is still being typed.
TEST(dictationLiveTypingEnd, ALongDictationEndsOnlyWhenItsTextIsTyped) {
    DictationDesktop d({}, kLongModel);
    d.set_clipboard(std::string(kUsersClipboard));
    test_support::XtestKeyLog keys(d.display());
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
    d.say();
    d.key("ctrl+space");
    ASSERT_TRUE(eventually([&] { return d.rows().size() == 1; }, std::chrono::seconds(120))) << delivery_records(d);
    // Everything the program has typed by the time its dictation is done.
    const auto typed_at_the_end = keys.keys().size();
    const auto text = d.rows()[0].text;
    ASSERT_EQ(text.size(), 2000u);
    EXPECT_TRUE(d.wait_entry(text)) << d.entry_text().size() << " of 2000 characters arrived";
    EXPECT_EQ(keys.keys().size(), typed_at_the_end) << "keys were typed after the dictation was done\n" << delivery_records(d);
    EXPECT_GE(d.log_count("overlay hint 'stillTyping'"), 1u) << delivery_records(d);
    EXPECT_EQ(d.clipboard(), kUsersClipboard);
}

// The user presses the dictation key while a long text is typed: the press waits, and the overlay
// and the tray say so. Then the user cancels with a second launch (vemtra --cancel): the typing
// stops, the rest of the text is on the clipboard with the hint that the typing was cancelled, the
// press that waited is dropped (nothing starts by itself), and the next press starts the next
// dictation.
TEST(dictationLiveTypingEnd, ACancelWhileTheTextIsTypedDropsTheWaitingPressAndHandsBackTheRest) {
    DictationDesktop d([](corvane::AppSettings& s) { s.model_unload_timeout = corvane::ModelUnloadTimeout::Immediately; },
                       kLongModel);
    d.set_clipboard(std::string(kUsersClipboard));
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
    d.say();
    d.key("ctrl+space");
    ASSERT_TRUE(eventually([&] { return d.entry_text().size() >= 100; }, std::chrono::seconds(60))) << delivery_records(d);
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("overlay hint 'nextDictationWaits'", 1)) << delivery_records(d);
    const auto says_it_waits = [&] {
        const auto menu = d.tray_menu();
        return menu && menu->layout.find("Next dictation starts after this one") != std::string::npos;
    };
    EXPECT_TRUE(eventually(says_it_waits)) << "the tray says that the press waits";
    ASSERT_EQ(d.second_launch({"--cancel"}), 0);
    ASSERT_TRUE(d.wait_log_count("inputs kept for after the delivery", 1)) << delivery_records(d);
    ASSERT_TRUE(eventually([&] { return d.rows().size() == 1; }, std::chrono::seconds(60))) << delivery_records(d);
    const auto text = d.rows()[0].text;
    EXPECT_TRUE(d.wait_log_count("overlay hint 'restCancelled'", 1)) << delivery_records(d);
    EXPECT_TRUE(eventually([&] { return d.entry_text() + d.clipboard() == text; }))
        << d.entry_text().size() << " characters typed, " << d.clipboard().size() << " on the clipboard";
    EXPECT_LT(d.entry_text().size(), text.size()) << "the typing stopped";
    EXPECT_TRUE(eventually([&] { return !says_it_waits(); })) << "the tray no longer says that a press waits";
    // The press that waited started nothing: the next press starts the next dictation.
    ASSERT_TRUE(d.wait_log_count("Immediately unloading model", 1));
    d.use_model(DictationDesktop::kDictationModel);
    const auto typed = d.entry_text();
    d.dictate_toggle();
    EXPECT_EQ(d.log_count("Recording started for binding transcribe"), 2u) << delivery_records(d);
    EXPECT_TRUE(d.wait_entry(typed + std::string(DictationDesktop::kDictated))) << d.entry_text();
}

} // namespace
