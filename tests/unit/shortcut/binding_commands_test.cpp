// The binding commands of the settings page over scripted back ends: their answers (exact JSON),
// what is stored and what stays registered; and the choice of back end on every call.
#include "commands/delivery.h"
#include "commands/shortcuts.h"
#include "fields/typed_expander.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"
#include "shortcut/tovix_keys.h"
#include "support/log_capture.h"
#include "support/shortcut_fakes.h"
#include "support/wait.h"
#include "support/write_failures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {
using common::log::Level;
using corvane::KeyboardImplementation;
namespace commands = corvane::commands;

// The answer as the page receives it.
std::string json_of(const common::Result<corvane::BindingResponse>& r) {
    return r ? corvane::ipc::encode(*r).dump() : "error: " + r.error();
}

std::string stored(const std::string& id) { return corvane::get_settings().bindings.at(id).current_binding; }

class bindingCommands : public ::testing::Test {
protected:
    void start(KeyboardImplementation implementation) {
        app_.change_settings([implementation](corvane::AppSettings& s) { s.keyboard_implementation = implementation; });
        commands::initialize_shortcuts(app_.app());
    }
    test_support::ShortcutApp app_;
    test_support::LogCapture logs_;
};

TEST_F(bindingCommands, ChangingTranscribeMovesItsKey) {
    start(KeyboardImplementation::Shell);
    ASSERT_EQ(app_.grabber().held(), (std::vector<std::string>{"ctrl+space", "ctrl+shift+u", "ctrl+shift+bracketright",
                                                                "ctrl+shift+bracketleft", "ctrl+shift+e"}))
        << "transcribe first";
    EXPECT_EQ(json_of(commands::change_binding(app_.app(), "transcribe", "Ctrl+Alt+T")),
              R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+space","current_binding":"Ctrl+Alt+T"},"error":null})");
    EXPECT_EQ(stored("transcribe"), "Ctrl+Alt+T") << "stored exactly as given";
    EXPECT_FALSE(app_.grabber().press("ctrl+space")) << "the old key no longer fires";
    ASSERT_TRUE(app_.grabber().press("ctrl+alt+t"));
    ASSERT_TRUE(test_support::wait_until([&] { return app_.inputs().size() == 1; }));
    EXPECT_EQ(app_.inputs()[0].binding_id, "transcribe");
    EXPECT_EQ(app_.inputs()[0].hotkey_string, "ctrl+alt+t");
}

TEST_F(bindingCommands, OutcomesOnTheGlobalBackEnd) {
    start(KeyboardImplementation::Shell);
    app_.grabber().refuse("ctrl+alt+z", "taken by another program");
    struct Row {
        const char* name;
        const char* id;
        const char* shortcut;
        const char* answer;
        const char* stored_after; // the binding's stored shortcut afterwards
    };
    const Row rows[] = {
        {"taken by cancel", "previous_field", "Escape",
         R"j({"success":false,"binding":null,"error":"Shortcut 'Escape' is already used by the binding 'Cancel' (cancel)"})j",
         "ctrl+shift+["},
        {"cancel is only stored", "cancel", "not+a+shortcut",
         R"({"success":true,"binding":{"id":"cancel","name":"Cancel","description":"Cancels the current recording.","default_binding":"escape","current_binding":"not+a+shortcut"},"error":null})",
         "not+a+shortcut"},
        {"taken by another binding", "next_field", "Ctrl+Shift+U",
         R"j({"success":false,"binding":null,"error":"Shortcut 'Ctrl+Shift+U' is already used by the binding 'Clean Up Selected Text' (cleanup_selection)"})j",
         "ctrl+shift+]"},
        {"taken by a binding that is not registered", "next_field", "ctrl+shift+space",
         R"j({"success":false,"binding":null,"error":"Shortcut 'ctrl+shift+space' is already used by the binding 'Transcribe with Post-Processing' (transcribe_with_post_process)"})j",
         "ctrl+shift+]"},
        {"refused by the desktop", "previous_field", "ctrl+alt+z",
         R"({"success":false,"binding":null,"error":"Failed to register shortcut: Couldn't register shortcut 'ctrl+alt+z': taken by another program"})",
         "ctrl+shift+["},
        {"modifiers alone", "cleanup_selection", "ctrl+shift",
         "error: Shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers", "ctrl+shift+u"},
        {"blank", "cleanup_selection", "  ", "error: Binding cannot be empty", "ctrl+shift+u"},
        {"unknown id", "nope", "ctrl+k",
         R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})", nullptr},
        {"not parsable", "review_selection", "ctrl+",
         R"({"success":false,"binding":null,"error":"Failed to register shortcut: Failed to parse shortcut 'ctrl+': Invalid hotkey format: ctrl+"})",
         "ctrl+shift+e"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(json_of(commands::change_binding(app_.app(), r.id, r.shortcut)), r.answer) << r.name;
        if (r.stored_after) {
            EXPECT_EQ(stored(r.id), r.stored_after) << r.name;
        }
    }
    auto held = app_.grabber().held();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"ctrl+shift+bracketleft", "ctrl+shift+bracketright", "ctrl+shift+e",
                                              "ctrl+shift+u", "ctrl+space"}))
        << "nothing half-registered; the old shortcut of every refused change works again, escape is not held, "
           "next_field was never unregistered";
    EXPECT_EQ(logs_.messages(Level::Error, "corvane::shortcut").size(), 4u)
        << "each refused registration is logged by the command and by the back end (the rest was refused before "
           "any change)";
}

TEST_F(bindingCommands, ResetClearAndDefaults) {
    start(KeyboardImplementation::Shell);
    app_.change_settings([](corvane::AppSettings& s) { s.bindings.erase("next_field"); });
    EXPECT_EQ(json_of(commands::change_binding(app_.app(), "next_field", "ctrl+alt+n")),
              R"({"success":true,"binding":{"id":"next_field","name":"Next Field","description":"Selects the next blank ([field] or ***) in the text box you're in, so dictation or typing replaces it.","default_binding":"ctrl+shift+]","current_binding":"ctrl+alt+n"},"error":null})");
    EXPECT_EQ(logs_.messages(Level::Warn, "corvane::shortcut"),
              std::vector<std::string>{"Binding 'next_field' not found in settings, creating from defaults"});
    EXPECT_EQ(stored("next_field"), "ctrl+alt+n");

    EXPECT_EQ(json_of(commands::reset_binding(app_.app(), "clear_fields")),
              R"({"success":true,"binding":{"id":"clear_fields","name":"Clear Remaining Fields","description":"Removes the blanks you didn't fill from the phrase that was just inserted.","default_binding":"","current_binding":""},"error":null})");
    EXPECT_EQ(json_of(commands::reset_binding(app_.app(), "next_field")).substr(0, 16), R"({"success":true,)");
    EXPECT_EQ(stored("next_field"), "ctrl+shift+]");
    EXPECT_EQ(json_of(commands::clear_binding(app_.app(), "transcribe")), "error: The transcribe shortcut can't be removed");
    EXPECT_EQ(json_of(commands::clear_binding(app_.app(), "cleanup_selection")).substr(0, 16), R"({"success":true,)");
    EXPECT_EQ(stored("cleanup_selection"), "");
    EXPECT_EQ(json_of(commands::clear_binding(app_.app(), "nope")), "error: Binding with id 'nope' not found");
    EXPECT_EQ(app_.grabber().held(),
              (std::vector<std::string>{"ctrl+space", "ctrl+shift+bracketleft", "ctrl+shift+e", "ctrl+shift+bracketright"}));
}

TEST_F(bindingCommands, TheKeyboardHookTakesModifiersAlone) {
    start(KeyboardImplementation::TovixKeys);
    EXPECT_EQ(json_of(commands::change_binding(app_.app(), "transcribe", "ctrl+shift")).substr(0, 16), R"({"success":true,)");
    EXPECT_EQ(json_of(commands::change_binding(app_.app(), "next_field", "shift+ctrl")),
              R"j({"success":false,"binding":null,"error":"Shortcut 'shift+ctrl' is already used by the binding 'Transcribe' (transcribe)"})j");
    EXPECT_EQ(json_of(commands::change_binding(app_.app(), "next_field", "ctrl+nope")),
              "error: Invalid shortcut for TovixKeys: Unknown key: nope");
    EXPECT_TRUE(app_.grabber().held().empty()) << "the global back end was never used";
}

TEST_F(bindingCommands, TheBackEndIsChosenOnEveryCall) {
    start(KeyboardImplementation::Shell);
    const corvane::ShortcutBinding review = corvane::get_settings().bindings.at("review_selection");
    app_.change_settings([](corvane::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::TovixKeys; });
    for (auto st : {corvane::register_shortcut(app_.app(), review), corvane::unregister_shortcut(app_.app(), review),
                    corvane::unregister_tovix_keys_shortcut(app_.app(), review)}) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "TovixKeysState not initialized");
    }
    ASSERT_TRUE(corvane::init_tovix_keys_shortcuts(app_.app()));
    EXPECT_TRUE(corvane::unregister_shortcut(app_.app(), review)) << "now on the hook";
    EXPECT_EQ(app_.grabber().held().size(), 5u) << "the global registrations are where they were";

    app_.change_settings([](corvane::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
    auto never = review;
    never.current_binding = "ctrl+alt+q";
    auto st = corvane::unregister_shortcut(app_.app(), never);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to unregister shortcut 'ctrl+alt+q': Shortcut is not registered");
    EXPECT_TRUE(corvane::unregister_shortcut(app_.app(), review));
    EXPECT_EQ(app_.grabber().held().size(), 4u);
}

TEST_F(bindingCommands, TheStartUpPassSkipsWhatItShould) {
    app_.change_settings([](corvane::AppSettings& s) {
        s.keyboard_implementation = KeyboardImplementation::Shell;
        s.selection_review_enabled = false;
        s.bindings["next_field"].current_binding = "  ";
        s.bindings["previous_field"].current_binding = "ctrl+shift";
        s.bindings["transcribe"].current_binding = "ctrl+alt+space";
        s.bindings.erase("cleanup_selection");
    });
    commands::initialize_shortcuts(app_.app());
    EXPECT_EQ(app_.grabber().held(), (std::vector<std::string>{"ctrl+alt+space", "ctrl+shift+u"}))
        << "a missing binding gets its default; blank, review (off), cancel and post-process are skipped";
    EXPECT_EQ(logs_.messages(Level::Error, "corvane::shortcut::global_shortcut"),
              std::vector<std::string>{"Failed to register shortcut previous_field during init: Shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"});
    commands::initialize_shortcuts(app_.app());
    EXPECT_EQ(app_.grabber().held().size(), 2u) << "a second call only refreshes the chords";
}

// Stored bindings that share a key combination (review_selection was given transcribe's key):
// whatever the order of the ids, dictation keeps its key and the other binding is skipped.
TEST_F(bindingCommands, AtStartUpTranscribeKeepsAKeyThatAnotherBindingAlsoHas) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        test_support::ShortcutApp app;
        test_support::LogCapture logs;
        app.change_settings([implementation](corvane::AppSettings& s) {
            s.keyboard_implementation = implementation;
            s.selection_review_enabled = true;
            s.bindings["review_selection"].current_binding = "Ctrl+Space";
        });
        commands::initialize_shortcuts(app.app());
        const auto held = implementation == KeyboardImplementation::Shell ? app.grabber().held() : app.hotkeys().registered();
        EXPECT_EQ(std::count(held.begin(), held.end(), "ctrl+space"), 1);
        EXPECT_EQ(held.size(), 4u) << "review_selection is left out";
        EXPECT_EQ(logs.messages(Level::Warn, "corvane::shortcut::chords"),
                  std::vector<std::string>{"Binding 'review_selection' is not registered: its shortcut 'Ctrl+Space' is "
                                           "already used by binding 'transcribe'"});
        EXPECT_TRUE(logs.messages(Level::Error, "corvane::shortcut").empty());
        if (implementation == KeyboardImplementation::Shell) {
            ASSERT_TRUE(app.grabber().press("ctrl+space"));
        } else {
            app.hotkeys().tap({0xA2, 0x20});
        }
        ASSERT_TRUE(test_support::wait_until([&] { return !app.inputs().empty(); }));
        EXPECT_EQ(app.inputs()[0].binding_id, "transcribe");
    }
}

// What the keys page meets when the settings file cannot be written (its folder is read-only): each
// change is refused with the write's error, the settings keep what they held (now and at the next
// start), and the keys that work are those the settings show. Every case runs in a child process,
// where the folder is made read-only.
struct UnsavedChange {
    const char* name;
    std::function<void(test_support::ShortcutApp&)> before; // done while the file can be written
    // The change; its refusal ("" when it answered success).
    std::function<std::string(test_support::ShortcutApp&)> run;
    // The part of the settings the change is about.
    std::function<std::string(const corvane::AppSettings&)> shown;
    const char* works;   // a key that must still work ("" none)
    const char* unheld;  // a key that must not be held ("" none)
};

std::string refusal_of(const common::Result<corvane::BindingResponse>& r) {
    if (!r) return r.error();
    return r->success ? "" : r->error.value_or("(no text)");
}

std::function<std::string(const corvane::AppSettings&)> shortcut_of(std::string id) {
    return [id](const corvane::AppSettings& s) { return s.bindings.at(id).current_binding; };
}

[[noreturn]] void change_where_the_settings_are_read_only(const UnsavedChange& c) {
    test_support::enter_private_mount_namespace(); // before the application starts its threads
    auto controller = std::make_shared<corvane::TypedExpanderController>();
    test_support::ShortcutApp::Options options;
    options.configure = [&](corvane::shell::AppBuilder& b) { b.manage(controller); };
    test_support::ShortcutApp app(options);
    app.change_settings([](corvane::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
    commands::initialize_shortcuts(app.app());
    if (c.before) c.before(app);
    const std::string before = c.shown(corvane::get_settings());
    const std::filesystem::path file = corvane::settings_store().path();
    test_support::make_read_only(file.parent_path());

    const std::string refused = c.run(app);
    const auto held = app.grabber().held();
    auto holds = [&](const char* key) { return std::find(held.begin(), held.end(), key) != held.end(); };
    corvane::SettingsStoreOptions as_at_start;
    as_at_start.key_file = file.parent_path() / "keys" / "settings.key";
    corvane::SettingsStore next_start(file, as_at_start);
    std::fprintf(stderr, "refused: %s\nshown: %s\nnext start: %s\nold key works: %s\nnew key held: %s\n", refused.c_str(),
                 c.shown(corvane::get_settings()) == before ? "as before" : "changed",
                 c.shown(next_start.get_settings()) == before ? "as before" : "changed",
                 !*c.works || (holds(c.works) && app.grabber().press(c.works)) ? "yes" : "no",
                 *c.unheld && holds(c.unheld) ? "yes" : "no");
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(bindingCommandsDeathTest, AChangeTheSettingsFileCannotKeepIsRefused) {
    if (!test_support::can_mount_private_tmpfs()) GTEST_SKIP() << "needs a mount namespace of its own (root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const UnsavedChange changes[] = {
        {"change_binding", nullptr,
         [](test_support::ShortcutApp& app) { return refusal_of(commands::change_binding(app.app(), "transcribe", "ctrl+alt+t")); },
         shortcut_of("transcribe"), "ctrl+space", "ctrl+alt+t"},
        {"change_binding of cancel", nullptr,
         [](test_support::ShortcutApp& app) { return refusal_of(commands::change_binding(app.app(), "cancel", "ctrl+alt+c")); },
         shortcut_of("cancel"), "", ""},
        {"reset_binding",
         [](test_support::ShortcutApp& app) { (void)commands::change_binding(app.app(), "cleanup_selection", "ctrl+alt+u"); },
         [](test_support::ShortcutApp& app) { return refusal_of(commands::reset_binding(app.app(), "cleanup_selection")); },
         shortcut_of("cleanup_selection"), "ctrl+alt+u", "ctrl+shift+u"},
        {"clear_binding", nullptr,
         [](test_support::ShortcutApp& app) { return refusal_of(commands::clear_binding(app.app(), "next_field")); },
         shortcut_of("next_field"), "ctrl+shift+bracketright", ""},
        {"the typed expander's switch", nullptr,
         [](test_support::ShortcutApp& app) {
             auto r = commands::change_typed_expander_setting(app.app(), false); // on by default
             return r ? std::string() : r.error();
         },
         [](const corvane::AppSettings& s) { return std::string(s.experimental_typed_expander ? "on" : "off"); }, "", ""},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(change_where_the_settings_are_read_only(c), testing::ExitedWithCode(0),
                    "refused: Failed to save settings: Failed to write [^\n]*/settings_store\\.json: Read-only file "
                    "system\nshown: as before\nnext start: as before\nold key works: yes\nnew key held: no\n");
    }
}

} // namespace
