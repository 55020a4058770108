// The delivery of a finished dictation on the fake desktop, and the external paste script as a real
// program.
#include "delivery/clipboard.h"
#include "delivery/paste_transcription.h"
#include "common/redact.h"
#include "phrases/phrase_index.h"
#include "text/punctuation.h"
#include "support/delivery_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace corvane;
using test_support::DeliveryRig;
using test_support::DeliveryRigOptions;
using test_support::KeyEvent;
namespace vk = platform::vk;
namespace fs = std::filesystem;

namespace {

// A rig whose phrase library holds these phrases (ids 1, 2, ...) and the field command "next field".
DeliveryRigOptions with_phrases(std::vector<Phrase> phrases = {}) {
    DeliveryRigOptions o;
    o.phrases = std::move(phrases);
    return o;
}

fs::path temp_dir() {
    auto d = fs::temp_directory_path() / ("vemtra-paste-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(d);
    return d;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

} // namespace

TEST(clipboardTranscription, TheTextArrivesByEveryMethod) {
    struct Row {
        PasteMethod method;
        const char* editor;
        bool recorded;
    } rows[] = {
        {PasteMethod::CtrlV, "Dear [name], ***", true},      {PasteMethod::ShiftInsert, "Dear [name], ***", true},
        {PasteMethod::CtrlShiftV, "Dear [name], ***", true}, {PasteMethod::Direct, "Dear [name], ***", true},
        {PasteMethod::None, "", false},
    };
    for (const auto& r : rows) {
        DeliveryRig rig;
        rig.fake->set_clipboard_text("previous");
        rig.change_settings([&](AppSettings& s) { s.paste_method = r.method; });
        auto ids = paste_transcription(rig.app(), "Dear [name], ***", {});
        ASSERT_TRUE(ids) << ids.error();
        EXPECT_EQ(rig.fake->text(rig.editor), r.editor);
        EXPECT_EQ(bool(rig.record()), r.recorded);
        EXPECT_EQ(rig.fake->clipboard_text(), "previous");
        EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);
    }
}

// A paste chord that cannot be sent (no key types its letter on the user's layout) hands the text
// and the rest of the dictation back on the clipboard, with the outcome of a paste the window did
// not take; a chord whose key went out before the failure pasted, and the delivery goes on.
TEST(clipboardTranscription, AChordThatCannotBeSentHandsTheDictationBack) {
    for (std::size_t failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE("stroke " + std::to_string(failing));
        DeliveryRig rig(with_phrases());
        rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
        ASSERT_TRUE(paste_text("earlier ", rig.app()));
        rig.fake->set_clipboard_text("previous");
        rig.fake->fail_call(failing, "No key for virtual-key code 0x56");
        auto r = paste_transcription(rig.app(), "Dear Bob next field more", {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);
        if (failing == 2) {
            EXPECT_TRUE(r->on_clipboard.empty()) << r->on_clipboard;
            EXPECT_EQ(rig.fake->text(rig.editor), "earlier Dear Bobmore");
            EXPECT_EQ(rig.fake->clipboard_text(), "previous");
            continue;
        }
        EXPECT_EQ(r->on_clipboard, "Dear Bobmore");
        EXPECT_EQ(r->why, HandedBack::NotTaken);
        EXPECT_FALSE(r->partly_delivered);
        EXPECT_FALSE(rig.record());
        EXPECT_EQ(rig.fake->text(rig.editor), "earlier ");
        EXPECT_EQ(rig.fake->clipboard_text(), "Dear Bobmore");
    }
}

TEST(clipboardTranscription, TheTrailingSpaceGoesToTheLastTextStep) {
    struct Row {
        const char* transcript;
        std::vector<std::string> typed;
        const char* copied;
    } rows[] = {
        {"Hello next field world", {"Hello", "world "}, "Helloworld"},
        {"Hello next field", {"Hello "}, "Hello"},
        {"next field", {}, ""},
    };
    for (const auto& r : rows) {
        DeliveryRig rig(with_phrases());
        rig.change_settings([](AppSettings& s) {
            s.paste_method = PasteMethod::Direct;
            s.append_trailing_space = true;
            s.auto_submit = true;
            s.clipboard_handling = ClipboardHandling::CopyToClipboard;
        });
        ASSERT_TRUE(paste_transcription(rig.app(), r.transcript, {}));
        EXPECT_EQ(rig.fake->typed(), r.typed) << r.transcript;
        // A field jump suppresses the submit key; the copied text has no trailing space.
        for (const auto& k : rig.fake->key_log()) EXPECT_NE(k.vk, vk::Return);
        EXPECT_EQ(rig.fake->clipboard_text(), r.copied);
    }
}

TEST(clipboardTranscription, SubmitKeysAndTheirFailures) {
    struct Row {
        AutoSubmitKey key;
        std::vector<KeyEvent> keys;
        std::vector<std::string> failures;
    } rows[] = {
        {AutoSubmitKey::Enter,
         {{vk::Return, true}, {vk::Return, false}},
         {"Failed to press Return key: x", "Failed to release Return key: x"}},
        {AutoSubmitKey::CtrlEnter,
         {{vk::Control, true}, {vk::Return, true}, {vk::Return, false}, {vk::Control, false}},
         {"Failed to press Control key: x", "Failed to press Return key: x", "Failed to release Return key: x",
          "Failed to release Control key: x"}},
        {AutoSubmitKey::CmdEnter,
         {{vk::LWin, true}, {vk::Return, true}, {vk::Return, false}, {vk::LWin, false}},
         {"Failed to press Meta/Cmd key: x", "Failed to press Return key: x", "Failed to release Return key: x",
          "Failed to release Meta/Cmd key: x"}},
    };
    for (const auto& r : rows) {
        DeliveryRig rig;
        rig.change_settings([&](AppSettings& s) {
            s.paste_method = PasteMethod::Direct;
            s.auto_submit = true;
            s.auto_submit_key = r.key;
            s.clipboard_handling = ClipboardHandling::CopyToClipboard;
        });
        ASSERT_TRUE(paste_transcription(rig.app(), "Dear [name]", {}));
        EXPECT_EQ(rig.fake->key_log(), r.keys);
        EXPECT_FALSE(rig.record()) << "the submit key ends the record";
        EXPECT_EQ(rig.fake->clipboard_text(), "Dear [name]") << "copied after the submit";
        for (std::size_t i = 0; i < r.failures.size(); ++i) {
            ASSERT_TRUE(paste_text("again [x]", rig.app()));
            rig.fake->fail_call(1 + i, "x"); // the typed text is call 0
            auto failed = paste_transcription(rig.app(), "Dear [name]", {});
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), r.failures[i]);
            EXPECT_TRUE(rig.record()) << "a failed submit leaves the record";
        }
    }
}

TEST(clipboardTranscription, NothingIsTypedWithNoneButTheTextIsCopied) {
    DeliveryRig rig;
    ASSERT_TRUE(paste_text("kept [x]", rig.app()));
    const auto before = rig.record();
    rig.change_settings([](AppSettings& s) {
        s.paste_method = PasteMethod::None;
        s.auto_submit = true;
        s.clipboard_handling = ClipboardHandling::CopyToClipboard;
    });
    rig.fake->clear_key_log();
    ASSERT_TRUE(paste_transcription(rig.app(), "not typed", {}));
    EXPECT_TRUE(rig.fake->key_log().empty());
    EXPECT_EQ(rig.record(), before);
    EXPECT_EQ(rig.fake->clipboard_text(), "not typed");
}

TEST(clipboardTranscription, WithoutTheSimulatorTextFailsAndEmptyTranscriptsSucceed) {
    DeliveryRig rig(test_support::without_keysim());
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::None; });
    auto r = paste_transcription(rig.app(), "words", {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("KeyboardSimulatorState"), std::string::npos);
    EXPECT_TRUE(paste_transcription(rig.app(), "", {}));
    rig.change_settings([](AppSettings& s) { s.auto_submit = true; s.paste_method = PasteMethod::Direct; });
    EXPECT_FALSE(paste_transcription(rig.app(), "", {})) << "the submit key needs the simulator";
}

TEST(clipboardTranscription, BadTextFailsWithTheMethodsMessage) {
    DeliveryRig rig;
    ASSERT_TRUE(paste_text("kept [x]", rig.app()));
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    auto r = paste_transcription(rig.app(), std::string("a\0b", 3), {});
    EXPECT_EQ(r.error(), "Failed to send text directly: Text contains a NUL character");
    EXPECT_FALSE(rig.record());
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::ExternalScript; });
    EXPECT_EQ(paste_transcription(rig.app(), "x", {}).error(), "External script path is not configured");
}

TEST(clipboardTranscription, PhraseIdsAndAutomaticJumps) {
    DeliveryRig rig(with_phrases({Phrase{"note", {}, "for [name] and [date]"}}));
    rig.change_settings([](AppSettings& s) {
        s.paste_method = PasteMethod::Direct;
        s.field_auto_jump = true;
    });
    rig.fake->set_automation_mode(test_support::FakeDesktop::AutomationMode::Unsupported);
    auto ids = paste_transcription(rig.app(), "Note .note done", {});
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->phrase_ids, std::vector<std::int64_t>{1});
    // The jump selects the first field of the phrase; the next text replaces it without the space.
    EXPECT_EQ(rig.fake->typed(), (std::vector<std::string>{"Note for [name] and [date]", "done"}));
    EXPECT_EQ(rig.fake->text(rig.editor), "Note for done and [date]");
}

// The user goes to another window while the text is delivered: what did not arrive is left on the
// clipboard, nothing goes into the other window, and the outcome tells whether part of the text
// arrived before (then the rest, not the text, is on the clipboard).
TEST(clipboardTranscription, TheRestGoesToTheClipboardAndTheOutcomeSaysWhetherPartArrived) {
    struct Row {
        const char* what;
        bool leave_before; // the focus left before the delivery, else after its first call
        const char* editor;
        const char* on_clipboard;
        bool partly_delivered;
    } rows[] = {
        {"before any text", true, "", "Helloworld", false},
        {"after the first field's text", false, "Hello", "world", true},
    };
    for (const auto& r : rows) {
        DeliveryRig rig(with_phrases());
        rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
        if (r.leave_before) rig.fake->focus(rig.other);
        else rig.fake->on_call([&] { rig.fake->focus(rig.other); });
        auto out = paste_transcription(rig.app(), "Hello next field world", {}, rig.editor);
        rig.fake->on_call({});
        ASSERT_TRUE(out) << r.what << ": " << out.error();
        EXPECT_EQ(rig.fake->text(rig.editor), r.editor) << r.what;
        EXPECT_EQ(rig.fake->text(rig.other), "") << r.what;
        EXPECT_EQ(out->on_clipboard, r.on_clipboard) << r.what;
        EXPECT_EQ(rig.fake->clipboard_text(), r.on_clipboard) << r.what;
        EXPECT_EQ(out->partly_delivered, r.partly_delivered) << r.what;
    }
}

// A spoken "new line" into a terminal, typed or pasted: no line break goes out (a Return there
// runs the line the user has not confirmed; a pasted line break is one too where the program does
// not take bracketed pastes), in its place a space keeps the words apart. Elsewhere it stays.
TEST(clipboardTranscription, ADictatedLineBreakNeverRunsATerminalsCommand) {
    struct Row {
        const char* instance;
        const char* name;
        PasteMethod method;
        const char* arrived;
    } rows[] = {
        {"xterm", "XTerm", PasteMethod::Direct, "echo one echo TWO-RAN"},
        {"xfce4-terminal", "Xfce4-terminal", PasteMethod::Direct, "echo one echo TWO-RAN"},
        {"xterm", "XTerm", PasteMethod::CtrlV, "echo one echo TWO-RAN"},
        {"mousepad", "Mousepad", PasteMethod::Direct, "echo one\necho TWO-RAN"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.instance) + " " + std::to_string(int(r.method)));
        DeliveryRig rig;
        rig.fake->set_window_class(rig.editor, r.instance, r.name);
        rig.change_settings([&](AppSettings& s) { s.paste_method = r.method; });
        auto out = paste_transcription(rig.app(), "echo one new line echo TWO-RAN", {}, rig.editor);
        ASSERT_TRUE(out) << out.error();
        EXPECT_TRUE(out->on_clipboard.empty());
        EXPECT_EQ(rig.fake->text(rig.editor), r.arrived);
        for (const auto& e : rig.fake->key_log()) EXPECT_NE(e.vk, vk::Return);
    }
}

// An input method in a converting engine would turn typed keys into other text: a typed dictation
// goes as a paste and arrives whole, the user's clipboard back; where no chord pastes (gVim) it is
// handed back on the clipboard, the window left as it was.
TEST(clipboardTranscription, TypedTextAnInputMethodWouldConvertIsPastedOrHandedBack) {
    struct Row {
        const char* instance;
        const char* name;
        const char* arrived;
        const char* clipboard;
    } rows[] = {
        {"mousepad", "Mousepad", "take two tablets daily", "previous"},
        {"xterm", "XTerm", "take two tablets daily", "previous"},
        {"gvim", "Gvim", "", "take two tablets daily"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.instance);
        DeliveryRig rig;
        rig.fake->set_window_class(rig.editor, r.instance, r.name);
        rig.fake->set_clipboard_text("previous");
        rig.fake->convert_typing(true);
        rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
        auto out = paste_transcription(rig.app(), "take two tablets daily", {}, rig.editor);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(rig.fake->text(rig.editor), r.arrived);
        EXPECT_TRUE(rig.fake->typed().empty()) << "nothing typed";
        EXPECT_EQ(rig.fake->clipboard_text(), r.clipboard);
        EXPECT_EQ(out->on_clipboard, std::string_view(r.arrived).empty() ? "take two tablets daily" : "");
        if (!out->on_clipboard.empty()) {
            EXPECT_EQ(out->why, HandedBack::NotTaken);
        }
    }
    // With a keyboard layout's engine, the text is typed.
    DeliveryRig rig;
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::Direct; });
    ASSERT_TRUE(paste_transcription(rig.app(), "take two tablets daily", {}));
    EXPECT_EQ(rig.fake->typed(), std::vector<std::string>{"take two tablets daily"});
}

// ---- the external script -------------------------------------------------------------------------

TEST(clipboardExternalScript, TheTextArrivesUnchangedAsTheOnlyArgument) {
    const auto dir = temp_dir();
    const auto out = dir / "got";
    const auto script = write_script(dir, "paste.sh", "printf '%s' \"$#:$1\" > '" + out.string() + "'\n");
    for (std::string t : {"it's \"quoted\"", "$(touch pwned) `id` ; rm -rf x | y && z", "line one\nline two\n",
                          "tab\there *.txt ~ é→日本"}) {
        ASSERT_TRUE(run_external_script(script, t, std::chrono::seconds(10)));
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1:" + t);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    fs::remove_all(dir);
}

TEST(clipboardExternalScript, AFailingScriptNamesItsCodeAndCutRedactedStreams) {
    const auto dir = temp_dir();
    const auto script = write_script(dir, "fail.sh",
                                     "head -c 3000 /dev/zero | tr '\\0' 'e' >&2\n"
                                     "printf 'out'\nexit 2\n");
    common::set_log_content(true);
    auto shown = run_external_script(script, "x", std::chrono::seconds(10));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "External script '" + script.string() + "' failed with exit code 2. stderr: " +
                                 std::string(1024, 'e') + ", stdout: out");
    common::set_log_content(false);
    auto hidden = run_external_script(script, "x", std::chrono::seconds(10));
    EXPECT_EQ(hidden.error(), "External script '" + script.string() +
                                  "' failed with exit code 2. stderr: [redacted: 1024 chars], stdout: [redacted: 3 chars]");
    fs::remove_all(dir);
}

TEST(clipboardExternalScript, AScriptPastItsLimitIsStoppedWithItsChildren) {
    const auto dir = temp_dir();
    const auto pids = dir / "pids";
    const auto script = write_script(dir, "slow.sh",
                                     "sleep 30 &\necho $! > '" + pids.string() + "'\nsleep 30\n");
    auto r = run_external_script(script, "x", std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "External script '" + script.string() + "' did not finish within 300ms and was stopped");
    pid_t child = 0;
    std::ifstream(pids) >> child;
    ASSERT_GT(child, 0);
    // The pipe-holding child went with the group (it is reaped by init, so wait for that briefly).
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);
    fs::remove_all(dir);
}

TEST(clipboardExternalScript, ScriptRunsEndTheRecordAndAMissingScriptIsNamed) {
    const auto dir = temp_dir();
    const auto ok = write_script(dir, "ok.sh", "exit 0\n");
    DeliveryRig rig;
    rig.change_settings([&](AppSettings& s) {
        s.paste_method = PasteMethod::ExternalScript;
        s.external_script_path = ok.string();
        s.auto_submit = true;
    });
    ASSERT_TRUE(paste_text("kept [x]", rig.app()));
    rig.fake->clear_key_log();
    ASSERT_TRUE(paste_transcription(rig.app(), "via script", {}));
    EXPECT_FALSE(rig.record());
    EXPECT_EQ(rig.fake->key_log(), (std::vector<KeyEvent>{{vk::Return, true}, {vk::Return, false}}));
    rig.change_settings([&](AppSettings& s) { s.external_script_path = (dir / "missing.sh").string(); });
    EXPECT_EQ(paste_transcription(rig.app(), "x", {}).error(),
              "Failed to execute external script '" + (dir / "missing.sh").string() + "': No such file or directory");
    fs::remove_all(dir);
}
