// The program from key press to text: the built executable on a private desktop (Xvfb, openbox, a
// session bus, PulseAudio with speech from espeak-ng), the scripted model and a GTK window whose
// entry has the focus. Each test is one user's session with its own settings.
#include "support/dictation_desktop.h"
#include "support/shortcut_fakes.h"
#include "transcription_coordinator/transcription_coordinator.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using test_support::DictationDesktop;
using test_support::eventually;

// The program's records of the dictation actions, for failure messages.
std::string action_records(const DictationDesktop& d) {
    std::string out;
    std::istringstream in(d.log());
    for (std::string line; std::getline(in, line);)
        if (line.find("::actions]") != std::string::npos || line.find("::clipboard]") != std::string::npos ||
            line.find("shortcut") != std::string::npos || line.find("coordinator") != std::string::npos) out += line + "\n";
    return out;
}

// What the entry window saw: its key presses and texts, for failure messages.
std::string entry_record(DictationDesktop& d) {
    std::string out;
    for (const auto& line : d.entry().lines()) out += line + "\n";
    return out;
}

// The recording a row names: 16 kHz mono with some audio in it.
void expect_recording(DictationDesktop& d, const std::string& name) {
    SF_INFO info{};
    SNDFILE* f = sf_open((d.recordings_dir() / name).c_str(), SFM_READ, &info);
    ASSERT_TRUE(f) << name;
    sf_close(f);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GT(info.frames, 0);
}

TEST(dictation_spine, ToggleWithLiveTypingTypesTheCleanedText) {
    DictationDesktop d;
    d.dictate_toggle();
    EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
    const auto rows = d.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, DictationDesktop::kDictated);
    EXPECT_EQ(d.recordings(), std::vector<std::string>{rows[0].file_name});
    expect_recording(d, rows[0].file_name);
}

TEST(dictation_spine, PushToTalkPastesAndGivesTheClipboardBack) {
    DictationDesktop d([](corvane::AppSettings& s) {
        s.push_to_talk = true;
        s.live_typing = corvane::LiveTypingMode::Off;
        s.paste_method = corvane::PasteMethod::CtrlV;
    });
    d.set_clipboard("the user's own clipboard");
    d.dictate_held();
    EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
    EXPECT_TRUE(eventually([&] { return d.clipboard() == "the user's own clipboard"; })) << d.clipboard();
    ASSERT_EQ(d.rows().size(), 1u);
}

TEST(dictation_spine, EscapeCancelsWithTheOutputMuteUndone) {
    DictationDesktop d([](corvane::AppSettings& s) { s.mute_while_recording = true; });
    d.key("ctrl+space");
    ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
    ASSERT_TRUE(eventually([&] { return d.sink_muted(); })) << "muted while recording";
    d.say();
    d.key("Escape");
    ASSERT_TRUE(d.wait_log_count("Operation cancellation completed - returned to idle state", 1));
    EXPECT_TRUE(eventually([&] { return !d.sink_muted(); })) << "unmuted after the cancel";
    EXPECT_TRUE(d.rows().empty());
    EXPECT_TRUE(d.recordings().empty());
    EXPECT_EQ(d.entry_text(), "");

    d.dictate_toggle();
    EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
    EXPECT_EQ(d.rows().size(), 1u);
}

// A user still holding the toggle key when the text is ready gets the text as it was dictated, not
// Control shortcuts in the field, without having to let go first: typed and live-typed text alike.
TEST(dictation_spine, TextLandsAsDictatedWhileTheToggleKeyIsStillHeld) {
    for (const auto live_typing : {corvane::LiveTypingMode::Smooth, corvane::LiveTypingMode::Off}) {
        SCOPED_TRACE(live_typing == corvane::LiveTypingMode::Off ? "typed" : "live typing");
        DictationDesktop d([&](corvane::AppSettings& s) { s.live_typing = live_typing; });
        d.key("ctrl+space");
        ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
        d.say();
        d.key_down("ctrl+space");
        EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
        d.key_up("ctrl+space");
        EXPECT_EQ(d.entry_text(), DictationDesktop::kDictated);
    }
}

// The text is for the window focused when the dictation stopped: when that window closes before
// the text is delivered, the window that has the focus then gets nothing (no text, no submit key);
// the text is on the clipboard and in the history.
TEST(dictation_spine, TextForAWindowClosedAfterTheStopGoesToTheClipboard) {
    DictationDesktop d([](corvane::AppSettings& s) {
        s.live_typing = corvane::LiveTypingMode::Off;
        s.paste_method = corvane::PasteMethod::CtrlV;
        s.paste_delay_ms = 3000; // the window closes while the paste waits for its chord
        s.auto_submit = true;
    });
    test_support::EntryWindow bystander(d.display());
    d.entry().focus();
    d.dictate_toggle();
    ASSERT_TRUE(d.wait_log_count("Using paste method: CtrlV", 1)) << action_records(d);
    d.entry().close();
    EXPECT_TRUE(d.wait_log_count("left on the clipboard", 1)) << action_records(d);
    EXPECT_TRUE(eventually([&] { return d.clipboard() == DictationDesktop::kDictated; })) << d.clipboard();
    EXPECT_EQ(bystander.text(), "");
    EXPECT_FALSE(bystander.has_line("key Return")) << "the submit key reached the bystander";
    ASSERT_EQ(d.rows().size(), 1u);
    EXPECT_EQ(d.rows()[0].text, DictationDesktop::kDictated);
}

// The tray states or the overlay records (a card shown, or "hidden") in the program's log, from the
// first recording on: the first group of the record's pattern, else the second.
std::vector<std::string> records_from_first_recording(const DictationDesktop& d, const std::regex& record) {
    std::vector<std::string> out;
    const auto log = d.log();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), record); it != std::sregex_iterator(); ++it) {
        const auto what = (*it)[1].matched ? it->str(1) : it->str(2);
        if (!out.empty() || what == "Recording" || what == "recording") out.push_back(what);
    }
    return out;
}

// The user presses the dictation key again while the text of the last dictation is still being
// delivered (pasted after its delay, or typed by live typing): the press is not lost. Once the text
// is in, the next dictation records, the tray and the overlay show it, and it delivers its own text.
TEST(dictation_spine, APressWhileTheTextIsDeliveredStartsTheNextDictationAfterIt) {
    struct Row {
        const char* name;
        bool paste; // else live typing
        std::function<void(corvane::AppSettings&)> settings;
    };
    const Row rows[] = {
        {"paste", true,
         [](corvane::AppSettings& s) {
             s.live_typing = corvane::LiveTypingMode::Off;
             s.paste_method = corvane::PasteMethod::CtrlV;
             s.paste_delay_ms = 1500; // the press comes while the paste waits
         }},
        {"live typing", false,
         [](corvane::AppSettings& s) {
             s.live_typing = corvane::LiveTypingMode::Smooth;
             s.field_stream_char_delay_ms = 300; // the press comes while the text is typed (6 s)
         }},
    };
    const std::regex tray(R"(tray icon change \((\w+)\))"), overlay(R"(overlay '(\w+)'|overlay (hidden))");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DictationDesktop d(row.settings);
        d.key("ctrl+space");
        ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1));
        d.say();
        d.key("ctrl+space");
        if (row.paste) ASSERT_TRUE(d.wait_log_count("Using paste method: CtrlV", 1)) << action_records(d);
        else ASSERT_TRUE(eventually([&] { return !d.entry_text().empty(); })) << entry_record(d) << action_records(d);
        ASSERT_NE(d.entry_text(), DictationDesktop::kDictated) << "the delivery ended before the press";
        // A user's next press comes after the debounce of the one that stopped: live text can be in
        // the window before the stop, and a press right behind it would be debounced, not kept.
        ASSERT_TRUE(d.wait_log_count("TranscribeAction::stop called", 1)) << action_records(d);
        std::this_thread::sleep_for(2 * corvane::CoordinatorStateMachine::kDebounce);
        d.key("ctrl+space");
        EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
        EXPECT_TRUE(d.wait_log_count("Recording started for binding transcribe", 2)) << "the press was lost\n"
                                                                                       << action_records(d);
        // The first dictation ends (idle), then the second records, and the overlay shows it.
        const std::vector<std::string> trays{"Recording", "Transcribing", "Idle", "Recording"};
        EXPECT_TRUE(eventually([&] { return records_from_first_recording(d, tray) == trays; }))
            << testing::PrintToString(records_from_first_recording(d, tray)) << "\n" << action_records(d);
        EXPECT_TRUE(eventually([&] {
            const auto shown = records_from_first_recording(d, overlay);
            return d.log_count("Recording started for binding transcribe") == 2 && !shown.empty() &&
                   shown.back() == "recording" && std::count(shown.begin(), shown.end(), "recording") == 2;
        })) << testing::PrintToString(records_from_first_recording(d, overlay));
        d.say();
        d.key("ctrl+space");
        EXPECT_TRUE(eventually([&] { return d.rows().size() == 2; })) << action_records(d);
        EXPECT_TRUE(d.wait_entry(std::string(DictationDesktop::kDictated) + std::string(DictationDesktop::kDictated)))
            << entry_record(d);
    }
}

// Push-to-talk with live typing and a model that streams: the live text lands in the field while
// Ctrl+Space is still held, as dictated (not as Control shortcuts, no space lost to the held space
// bar), and the rest follows the release.
TEST(dictation_spine, PushToTalkLiveTextLandsAsDictatedWhileTheKeysAreHeld) {
    DictationDesktop d([](corvane::AppSettings& s) { s.push_to_talk = true; }, DictationDesktop::kStreamingModel);
    d.dictate_held(); // loads the model: from now on it is known to stream
    ASSERT_TRUE(eventually([&] { return !d.entry_text().empty(); })) << entry_record(d) << action_records(d);
    d.key("ctrl+a");
    d.key("BackSpace");
    ASSERT_TRUE(d.wait_entry(""));
    ASSERT_TRUE(d.hold_until_recording(2)) << action_records(d);
    d.say("take two tablets");
    EXPECT_TRUE(eventually([&] { return d.entry_text().starts_with("take two"); })) << entry_record(d) << action_records(d);
    d.key_up("ctrl+space");
    EXPECT_TRUE(d.wait_entry(DictationDesktop::kStreamed)) << entry_record(d) << action_records(d);
}

// The user leaves the window while their words are typed live into it: what was typed stays there,
// nothing reaches the other window, the rest of the text is on the clipboard, and the overlay says
// that the rest (not the text) is on the clipboard.
TEST(dictation_spine, ALiveDictationWhoseWindowLosesTheFocusLeavesTheRestOnTheClipboard) {
    DictationDesktop d([](corvane::AppSettings& s) { s.push_to_talk = true; }, DictationDesktop::kStreamingModel);
    test_support::EntryWindow bystander(d.display());
    d.entry().focus();
    d.dictate_held(); // loads the model: from now on it is known to stream
    ASSERT_TRUE(d.wait_entry(DictationDesktop::kStreamed)) << entry_record(d) << action_records(d);
    d.key("ctrl+a");
    d.key("BackSpace");
    ASSERT_TRUE(d.wait_entry(""));
    ASSERT_TRUE(d.hold_until_recording(2)) << action_records(d);
    d.say("take two tablets");
    ASSERT_TRUE(eventually([&] { return d.entry_text().starts_with("take"); })) << entry_record(d) << action_records(d);
    bystander.focus();
    d.key_up("ctrl+space");
    ASSERT_TRUE(eventually([&] { return d.rows().size() == 2; })) << action_records(d);
    ASSERT_TRUE(d.wait_log_count("overlay hint '", 1)) << action_records(d);
    EXPECT_EQ(d.log_count("overlay hint 'restOnClipboard'"), 1u) << action_records(d);
    const auto typed = d.entry_text();
    ASSERT_NE(typed, DictationDesktop::kStreamed) << "all of it arrived before the window lost the focus";
    EXPECT_EQ(typed + d.clipboard(), DictationDesktop::kStreamed) << "typed: \"" << typed << "\"";
    EXPECT_EQ(bystander.text(), "");
}

// The user still holds the stop chord, Control and Shift, while the text is typed or pasted: the
// program lets them go for its own keys and presses them again after. Once the user lets go, the
// XTEST keyboard (that of every program's synthetic keys) holds nothing, so another program's keys
// through it mean what they say: xdotool's Ctrl+A selects all, its capital is a capital and its
// small letter a small one.
TEST(dictation_spine, NothingStaysDownOnTheXtestKeyboardAfterTheUserHeldControlAndShift) {
    for (const auto live_typing : {corvane::LiveTypingMode::Smooth, corvane::LiveTypingMode::Off}) {
        SCOPED_TRACE(live_typing == corvane::LiveTypingMode::Off ? "pasted" : "typed");
        DictationDesktop d([&](corvane::AppSettings& s) {
            s.live_typing = live_typing;
            s.paste_method = corvane::PasteMethod::CtrlV;
            s.bindings["transcribe"].current_binding = "ctrl+shift+space";
        });
        d.key("ctrl+shift+space");
        ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1)) << action_records(d);
        d.say();
        d.key_down("ctrl+shift+space");
        EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
        d.key_up("ctrl+shift+space");
        std::vector<std::string> down;
        EXPECT_TRUE(eventually([&] {
            down = test_support::xtest_keyboard_keys_down(d.display());
            return down.empty();
        })) << "still down on the XTEST keyboard: " << (down.empty() ? "" : down.front());
        ASSERT_EQ(test_support::xdotool(d.display(), {"key", "ctrl+a"}), 0);
        ASSERT_EQ(test_support::xdotool(d.display(), {"type", "Xy"}), 0);
        EXPECT_TRUE(d.wait_entry("Xy")) << entry_record(d);
    }
}

// Another program's keys drive a dictation: a remote desktop, a software KVM or an on-screen
// keyboard sends them through XTEST, as xdotool does here. With either key back end its Ctrl+Space
// starts and stops the dictation, and the text lands while it still holds the stop chord: the
// program's own keys (Control let go and pressed again around its text) start nothing.
TEST(dictation_spine, AnotherProgramsKeysDriveADictation) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        DictationDesktop d([&](corvane::AppSettings& s) { s.keyboard_implementation = implementation; });
        ASSERT_EQ(test_support::xdotool(d.display(), {"key", "ctrl+space"}), 0);
        ASSERT_TRUE(d.wait_log_count("Recording started for binding transcribe", 1)) << action_records(d);
        d.say();
        ASSERT_EQ(test_support::xdotool(d.display(), {"keydown", "ctrl+space"}), 0);
        EXPECT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
        ASSERT_EQ(test_support::xdotool(d.display(), {"keyup", "ctrl+space"}), 0);
        EXPECT_TRUE(eventually([&] { return d.rows().size() == 1; })) << action_records(d);
        EXPECT_EQ(d.log_count("Recording started for binding transcribe"), 1u) << action_records(d);
    }
}

TEST(dictation_spine, TwoDictationsInARowKeepTheirOwnRecordings) {
    DictationDesktop d([](corvane::AppSettings& s) { s.live_typing = corvane::LiveTypingMode::Off; });
    d.dictate_toggle();
    ASSERT_TRUE(d.wait_entry(DictationDesktop::kDictated)) << entry_record(d) << action_records(d);
    d.dictate_toggle();
    EXPECT_TRUE(d.wait_entry(std::string(DictationDesktop::kDictated) + std::string(DictationDesktop::kDictated)))
        << d.entry_text();
    const auto rows = d.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].file_name, rows[1].file_name);
    EXPECT_EQ(d.recordings(), (std::vector<std::string>{rows[0].file_name, rows[1].file_name}));
    for (const auto& r : rows) expect_recording(d, r.file_name);
}

// Push-to-talk held while a streaming model's words are typed live: whatever the program types or
// lets go of to type them, the recording goes on until the user lets go of the key.
TEST(dictation_spine, PushToTalkRecordsUntilTheUsersReleaseWhileLiveTextIsTyped) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        DictationDesktop d(
            [&](corvane::AppSettings& s) {
                s.keyboard_implementation = implementation;
                s.push_to_talk = true;
                s.live_typing = corvane::LiveTypingMode::Smooth;
            },
            "native/scripted_chat_stream.gguf");
        d.dictate_held(); // loads the model: from then on it is known to stream
        const auto stops = d.log_count("Starting async transcription task");
        ASSERT_TRUE(d.hold_until_recording(2)) << action_records(d);
        d.say("take two tablets");
        // The live text is typed while the key is held (or waits for it): give it the time it takes.
        (void)eventually([&] { return d.entry().has_line("key t") || d.entry().has_line("key T"); }, std::chrono::seconds(4));
        EXPECT_FALSE(eventually([&] { return d.log_count("Starting async transcription task") > stops; }, std::chrono::seconds(2)))
            << "the recording stopped while the key was held\n" << entry_record(d) << action_records(d);
        d.key_up("ctrl+space");
        EXPECT_TRUE(d.wait_log_count("Starting async transcription task", stops + 1)) << action_records(d);
        EXPECT_TRUE(eventually([&] { return d.rows().size() == 2; })) << action_records(d);
    }
}

// Ctrl+Shift+U reaches the program, never the GTK entry (which would take it as the start of a
// Unicode character and let the copy keystroke replace the selection): with both back ends.
TEST(dictation_spine, CleanupShortcutFixesTheSelection) {
    for (const auto implementation : {corvane::KeyboardImplementation::Shell, corvane::KeyboardImplementation::TovixKeys}) {
        SCOPED_TRACE(implementation == corvane::KeyboardImplementation::Shell ? "global shortcuts" : "keyboard hook");
        DictationDesktop d([&](corvane::AppSettings& s) { s.keyboard_implementation = implementation; });
        d.set_clipboard("the user's own clipboard");
        d.keyboard().type("the pateint");
        ASSERT_TRUE(d.wait_entry("the pateint"));
        d.key("ctrl+a");
        d.key("ctrl+shift+u");
        EXPECT_TRUE(d.wait_entry("The patient")) << d.entry_text() << "\n" << action_records(d);
        EXPECT_TRUE(eventually([&] { return d.clipboard() == "the user's own clipboard"; })) << d.clipboard();
    }
}

// Nothing is selected, so the copy keystroke copies nothing: both selection flows, with both back
// ends, leave the entry and the clipboard as they were and type nothing.
TEST(dictation_spine, ASelectionFlowWhoseCopyDidNotLandLeavesTheFieldAlone) {
    for (const auto implementation : {corvane::KeyboardImplementation::Shell, corvane::KeyboardImplementation::TovixKeys}) {
        SCOPED_TRACE(implementation == corvane::KeyboardImplementation::Shell ? "global shortcuts" : "keyboard hook");
        DictationDesktop d([&](corvane::AppSettings& s) {
            s.keyboard_implementation = implementation;
            s.selection_review_enabled = true;
        });
        d.set_clipboard("the user's own clipboard");
        d.keyboard().type("the pateint");
        ASSERT_TRUE(d.wait_entry("the pateint"));
        d.key("End");
        for (const std::string chord : {"ctrl+shift+u", "ctrl+shift+e"}) {
            SCOPED_TRACE(chord);
            const auto before = d.log_count("sentinel SURVIVED");
            d.key(chord);
            EXPECT_TRUE(d.wait_log_count("sentinel SURVIVED", before + 1)) << action_records(d);
            EXPECT_TRUE(eventually([&] { return d.clipboard() == "the user's own clipboard"; })) << d.clipboard();
            EXPECT_EQ(d.entry_text(), "the pateint") << entry_record(d);
        }
    }
}

} // namespace
