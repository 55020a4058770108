// The typed expander: triggers, and its thread on the fake desktop's raw input.
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "fields/typed_expander.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/usage/usage_counter.h"
#include "managers/usage/usage_queries.h"
#include "platform/fake_audio_host.h"
#include "support/delivery_rig.h"
#include "support/keep_every_frame.h"
#include "support/paths.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <future>

using namespace corvane;
using test_support::DeliveryRig;
using test_support::DeliveryRigOptions;
using test_support::KeyEvent;
namespace vk = platform::vk;

namespace {

std::unordered_map<std::string, KeyTarget> keys_of(std::vector<Phrase> phrases) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < phrases.size(); ++i) ids.push_back(std::int64_t(10 + i));
    return PhraseIndex::build(phrases, ids).keys;
}

std::u32string u32(std::string_view s) { return to_code_points(s); }

} // namespace

TEST(expanderTriggers, LongestTriggerAndTypedCharacters) {
    const std::string k63(63, 'k'), k64(64, 'k');
    const auto keys = keys_of({{"fu", {}, "follow up"},
                               {"b", {}, "bee"},
                               {"a.b", {}, "ab"},
                               {k63, {}, "63"},
                               {k64, {}, "64"},
                               {"İx", {}, "dotted"}});
    struct Row {
        std::string buffer;
        std::optional<std::pair<std::string, std::size_t>> match; // expansion, typed chars erased
    } rows[] = {
        {".fu", std::pair<std::string, std::size_t>{"follow up", 3}},
        {".FU", std::pair<std::string, std::size_t>{"follow up", 3}},
        {".Fu", std::pair<std::string, std::size_t>{"follow up", 3}},
        {"note.fu", std::pair<std::string, std::size_t>{"follow up", 3}},
        {".a.b", std::pair<std::string, std::size_t>{"ab", 4}},
        {"x.b", std::pair<std::string, std::size_t>{"bee", 2}},
        {"." + k63, std::pair<std::string, std::size_t>{"63", 64}},
        {"a.İx", std::pair<std::string, std::size_t>{"dotted", 3}},
        {"İ.fu", std::pair<std::string, std::size_t>{"follow up", 3}},
        {".f", std::nullopt},
        {"fu", std::nullopt},
        {".fux", std::nullopt},
    };
    for (const auto& r : rows) {
        auto m = find_typed_trigger(keys, u32(r.buffer));
        ASSERT_EQ(bool(m), bool(r.match)) << r.buffer;
        if (!m) continue;
        EXPECT_EQ(m->expansion, r.match->first) << r.buffer;
        EXPECT_EQ(m->trigger_chars, r.match->second) << r.buffer;
    }
    // A key of 64 characters never fires: the buffer keeps 64 characters, its dot included.
    std::u32string buffer;
    for (char32_t c : u32("." + k64)) push_typed_char(buffer, c);
    EXPECT_EQ(buffer.size(), kTypedBufferChars);
    auto m = find_typed_trigger(keys, buffer);
    EXPECT_FALSE(m && m->expansion == "64");
}

namespace {

// The library's phrases: "fu" is the first (id 1).
constexpr std::int64_t kFollowUp = 1;

struct expanderThread : ::testing::Test {
    DeliveryRig rig{[] {
        DeliveryRigOptions o;
        o.tracking = false;
        o.phrases = {{{"fu", {}, "follow up"}, {"sig", {}, "Dear [name], ***"}}};
        return o;
    }()};
    // The usage counts in a folder of the test's, and the recorder's speakers the sounds play on.
    test_support::TempDir data;
    std::shared_ptr<UsageCounter> usage = UsageCounter::start(UsageEnv{.db_path = data / "usage.db"}, true);
    std::shared_ptr<platform::FakeAudioHost> audio = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<TypedExpanderController> controller = std::make_shared<TypedExpanderController>();

    void SetUp() override {
        platform::FakeOutputDevice speakers;
        speakers.handle = {"spk", "Speakers"};
        audio->set_output_devices({speakers});
        audio->set_default_output("spk");
        AudioEnv env;
        env.host = audio;
        env.settings = [] { return get_settings(); };
        env.dirs.data_dir = data.path();
        env.dirs.resource_dir = test_support::source_dir();
        AudioRecordingOptions options;
        options.detector = [](const std::filesystem::path&)
            -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
            return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<test_support::KeepEveryFrame>());
        };
        options.is_clamshell = [] { return false; };
        auto recorder = AudioRecordingManager::create(env, nullptr, options);
        ASSERT_TRUE(recorder) << recorder.error();
        rig.app().manage<AudioRecordingManager>(*recorder);
        rig.app().manage<UsageCounter>(usage);
        rig.app().manage(controller);
        rig.change_settings([](AppSettings& s) { s.field_stream_char_delay_ms = 5; });
        controller->start(rig.app());
        ASSERT_TRUE(controller->running());
    }
    // Every count asked for is written before the folder goes.
    void TearDown() override { (void)counted(); }
    // The phrases the usage counts hold, once for each insertion.
    std::vector<std::int64_t> counted() {
        auto rows = request_phrase_usage(*usage);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error());
        std::vector<std::int64_t> ids;
        if (rows)
            for (const auto& row : *rows) ids.insert(ids.end(), std::size_t(row.inserted_count), row.phrase_id);
        return ids;
    }
    // Waits until the expander has handled every record the desktop gave it.
    void settle() {
        ASSERT_TRUE(test_support::wait_until([&] { return controller->records_handled() == rig.fake->delivered(); }));
    }
    void type(std::string_view text) {
        rig.fake->user_text(text);
        settle();
    }
    std::string editor() { return rig.fake->text(rig.editor); }
};

} // namespace

TEST_F(expanderThread, ATypedTriggerIsErasedAndThePhrasePasted) {
    type("note .Fu");
    EXPECT_EQ(editor(), "note follow up");
    const auto log = rig.fake->key_log();
    ASSERT_GE(log.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[2 * i], (KeyEvent{vk::Backspace, true}));
        EXPECT_EQ(log[2 * i + 1], (KeyEvent{vk::Backspace, false}));
    }
    EXPECT_EQ(log[6], (KeyEvent{vk::Control, true}));
    EXPECT_EQ(counted(), std::vector<std::int64_t>{kFollowUp});
    EXPECT_TRUE(test_support::wait_until([&] { return audio->playbacks().size() == 1; })) << "the confirmation sound";
    EXPECT_EQ(audio->playbacks().at(0).device_id, "spk");
    EXPECT_EQ(rig.delivery().synthetic_inputs_in_flight(), 0);
}

TEST_F(expanderThread, BackspaceEditsTheBufferAndNavigationEmptiesIt) {
    type(".f");
    rig.fake->user_key(vk::Backspace);
    type("fu");
    EXPECT_EQ(editor(), "follow up");
    rig.clock->advance(std::chrono::milliseconds(300));
    type(" .f");
    rig.fake->user_key(vk::Left);
    type("u");
    EXPECT_EQ(editor(), "follow up .uf");
    rig.fake->user_click();
    type(".f");
    rig.fake->user_click(3);
    type("u");
    EXPECT_EQ(counted().size(), 1u);
}

TEST_F(expanderThread, QuietTimeAndOtherSyntheticInputKeepKeysOut) {
    type(".fu");
    ASSERT_EQ(editor(), "follow up");
    type(" .fu"); // within 300 ms of the expansion
    EXPECT_EQ(editor(), "follow up .fu");
    rig.clock->advance(std::chrono::milliseconds(300));
    rig.delivery().begin_synthetic_input(); // a dictation is being pasted
    type(" .fu");
    rig.delivery().end_synthetic_input();
    EXPECT_EQ(editor(), "follow up .fu .fu");
    type(" .fu");
    EXPECT_EQ(editor(), "follow up .fu .fu follow up");
}

// The program's own keys never enter the typed buffer, whenever the expander gets to them: "see
// file.fu" typed by the program (here after its typing counted as ended) is left as it is.
// Another program's synthetic keys (a remote desktop, an on-screen keyboard) are the user's.
TEST_F(expanderThread, TheProgramsOwnKeysNeverEnterTheTypedBufferAnotherProgramsDo) {
    auto send = [&](std::u32string_view text, bool own) {
        for (char32_t c : text) {
            const auto k = rig.fake->vk_for(c);
            ASSERT_NE(k, 0) << static_cast<std::uint32_t>(c);
            rig.fake->emit(corvane::platform::RawKeyRecord{k, k, true, true, own});
            rig.fake->emit(corvane::platform::RawKeyRecord{k, k, false, true, own});
        }
    };
    send(U"see file.fu", true);
    settle();
    EXPECT_TRUE(counted().empty());
    EXPECT_TRUE(rig.fake->key_log().empty()) << "nothing erased, nothing pasted";
    send(U" .fu", false);
    settle();
    EXPECT_EQ(counted(), std::vector<std::int64_t>{kFollowUp}) << "another program's keys typed the trigger for the user";
    rig.clock->advance(std::chrono::milliseconds(300));
    type(" .fu");
    EXPECT_EQ(counted(), (std::vector<std::int64_t>{kFollowUp, kFollowUp})) << "the user's own trigger still expands";
}

// Each way a trigger's phrase can fail to arrive leaves the user's text as far as the program did
// not erase it, hands the phrase back on the clipboard and says so on the overlay: a Backspace of
// the erase that fails (no paste after it, beside what is left of the trigger), a paste whose chord
// fails, and an input method that takes the typed keys (the window shows what it made of them, not
// the trigger: nothing is erased).
TEST_F(expanderThread, APhraseThatDoesNotArriveIsHandedBackWithTheHint) {
    struct Row {
        const char* what;
        std::function<void()> before;
        const char* editor;
        const char* hint;
    };
    const Row rows[] = {
        {"a failed Backspace", [&] { rig.fake->fail_call(1, "stuck"); }, "Dear [x] .f", "textNotTyped"},
        {"a failed paste chord", [&] { rig.fake->fail_call(4, "stuck"); }, "Dear [x] ", "pasteNotTaken"},
        {"an input method takes the keys", [&] { rig.fake->convert_typing(true); }, "Dear [x] .fu", "textNotTyped"},
        {"a Backspace right after the trigger", [&] { rig.fake->on_hold([&] { rig.fake->user_key(vk::Backspace); }); },
         "Dear [x] .f", "textNotTyped"},
    };
    rig.delivery().expander_flags().mouse_raw_input = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        rig.fake->convert_typing(false);
        rig.fake->on_hold({});
        rig.fake->set_control(rig.editor, "");
        ASSERT_TRUE(paste_text("Dear [x] ", rig.app()));
        ASSERT_TRUE(rig.record());
        rig.fake->set_clipboard_text("the user's own clipboard");
        const auto hints = rig.hints.size();
        r.before();
        rig.clock->advance(std::chrono::milliseconds(300));
        type(".fu");
        EXPECT_EQ(editor(), r.editor);
        EXPECT_EQ(rig.fake->clipboard_text(), "follow up");
        ASSERT_EQ(rig.hints.size(), hints + 1);
        EXPECT_EQ(rig.hints.back(), r.hint);
        EXPECT_FALSE(rig.record());
        EXPECT_TRUE(rig.fake->held_by_simulator().empty());
    }
    EXPECT_TRUE(counted().empty()) << "no phrase was inserted";
}

TEST_F(expanderThread, AutomaticJumpSelectsTheFirstFieldAndTypingFillsIt) {
    rig.change_settings([](AppSettings& s) { s.field_auto_jump = true; });
    rig.fake->set_automation_mode(test_support::FakeDesktop::AutomationMode::Unsupported);
    type("To .sig");
    EXPECT_EQ(editor(), "To Dear [name], ***");
    EXPECT_EQ(rig.fake->selected_text(rig.editor), "[name]");
    auto r = rig.record();
    ASSERT_TRUE(r) << "tracking is on while the expander runs with mouse records";
    rig.clock->advance(std::chrono::milliseconds(300));
    type("Bob");
    EXPECT_EQ(editor(), "To Dear Bob, ***");
    EXPECT_EQ(rig.record()->text, U"Dear Bob, ***");
    rig.fake->user_click();
    settle();
    EXPECT_FALSE(rig.record());
}

TEST_F(expanderThread, AForegroundChangeEmptiesTheBuffer) {
    type(".f");
    rig.fake->focus(rig.other);
    type("u");
    EXPECT_EQ(rig.fake->text(rig.other), "u");
    EXPECT_TRUE(counted().empty());
}

TEST_F(expanderThread, StopAndStartAndTheCommand) {
    controller->start(rig.app()); // already running: nothing happens
    EXPECT_TRUE(controller->running());
    ASSERT_TRUE(change_typed_expander_setting(rig.app(), false));
    EXPECT_FALSE(controller->running());
    EXPECT_FALSE(rig.delivery().expander_flags().running);
    controller->stop();
    rig.fake->user_text(".fu");
    EXPECT_EQ(editor(), ".fu");
    ASSERT_TRUE(change_typed_expander_setting(rig.app(), true));
    EXPECT_TRUE(controller->running());
}

TEST(expanderStart, ASilentOrRefusedThreadLeavesItStopped) {
    DeliveryRig rig({.keysim = true, .tracking = false, .env = {}});
    TypedExpanderController controller;
    rig.fake->fail_subscribe(true);
    controller.start(rig.app());
    EXPECT_FALSE(controller.running());
    EXPECT_FALSE(rig.delivery().expander_flags().running);

    rig.fake->fail_subscribe(false);
    rig.fake->hang_subscribe(true);
    auto started = std::async(std::launch::async, [&] { controller.start(rig.app()); });
    ASSERT_TRUE(test_support::wait_until([&] { return rig.clock->waiters() == 1; }));
    rig.clock->advance(std::chrono::seconds(5));
    started.get();
    EXPECT_FALSE(controller.running());
    rig.fake->hang_subscribe(false);
    // The abandoned thread subscribes late, sees that it was told to stop, and ends.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return rig.fake->subscriptions_made() == 1 && rig.fake->subscribers() == 0; }));

    TypedExpanderController refused_buttons;
    rig.fake->refuse_buttons(true);
    refused_buttons.start(rig.app());
    EXPECT_TRUE(refused_buttons.running());
    EXPECT_FALSE(rig.delivery().expander_flags().mouse_raw_input);
    refused_buttons.stop();
}

TEST(expanderStart, TheCommandNeedsTheController) {
    DeliveryRig rig;
    auto r = change_typed_expander_setting(rig.app(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Typed-expander controller not initialized");
    EXPECT_TRUE(get_settings().experimental_typed_expander) << "the switch is stored before the controller is asked";
}

// The user types on right after a trigger: whenever the keys come, an instant after the trigger
// (before the program could hold the keyboard), after the erase, after the paste or during the
// jump's keys, they arrive after the phrase and its jump, in order and once: here they fill the
// field the jump selected.
TEST_F(expanderThread, KeysTypedDuringAnExpansionArriveAfterItAndItsJump) {
    struct Row {
        const char* what;
        std::size_t after_call; // the simulator call the keys follow; 0: as the hold starts
    } rows[] = {{"right after the trigger", 0},
                {"after the erase", 1},
                {"after the paste", 2},
                {"after the jump's arrows", 3},
                {"after the jump's selection", 4}};
    rig.change_settings([](AppSettings& s) { s.field_auto_jump = true; });
    rig.fake->set_automation_mode(test_support::FakeDesktop::AutomationMode::Unsupported);
    std::string expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        rig.clock->advance(std::chrono::milliseconds(300)); // past the quiet time of the last expansion
        rig.fake->user_key(vk::End);
        const auto calls = rig.fake->calls();
        bool typed = false;
        auto type_bob = [&] {
            if (typed) return;
            typed = true;
            rig.fake->user_text("Bob");
        };
        if (row.after_call == 0) rig.fake->on_hold(type_bob);
        else rig.fake->on_call([&] {
            if (rig.fake->calls() == calls + row.after_call) type_bob();
        });
        type(" .sig");
        settle();
        rig.fake->on_hold({});
        rig.fake->on_call({});
        EXPECT_TRUE(typed);
        expected += " Dear Bob, ***";
        EXPECT_EQ(editor(), expected);
        expected = editor();
        EXPECT_FALSE(rig.fake->holding());
    }
}
