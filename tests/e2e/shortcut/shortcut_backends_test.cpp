// Both shortcut back ends and key capture on a private X server, driven by the user's keyboard
// (the server's keyboard device) and by another program's synthetic keys (xdotool, through the
// XTEST device), next to another program's window; the program's own keyboard simulator sends
// through the same XTEST device.
#include <gtest/gtest.h>

#include "commands/shortcuts.h"
#include "app/window_events.h"
#include "platform/x11/connection.h"
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/raw_input.h"
#include "platform/spawn.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/services.h"
#include "shortcut/tovix_keys.h"
#include "support/log_capture.h"
#include "support/program_threads.h"
#include "support/shortcut_fakes.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <fmt/core.h>

#include <algorithm>
#include <thread>

namespace {
using common::log::Level;
using corvane::KeyboardImplementation;
using test_support::wait_until;
using test_support::xdotool;
namespace commands = corvane::commands;

// The program's shortcut side on the test's X server.
class OnX11 : public ::testing::Test {
protected:
    void start(KeyboardImplementation implementation, const std::function<void(corvane::AppSettings&)>& more = {}) {
        auto display = corvane::platform::x11::X11Display::open({.name = x_.display(), .clock = nullptr});
        auto raw = corvane::platform::x11::RawInputSource::open({x_.display()});
        ASSERT_TRUE(display && raw);
        display_ = *display;
        raw_ = *raw;
        test_support::ShortcutApp::Options options;
        options.services = corvane::x11_shortcut_services(*display, *raw);
        options.configure = [](corvane::shell::AppBuilder& b) {
            b.on_window_event([](corvane::shell::Window& window, corvane::shell::WindowEvent& event) {
                corvane::on_window_event(window, event, {}, [&window] {
                    if (auto app = window.app()) commands::stop_key_capture(*app);
                });
            });
        };
        app_ = std::make_unique<test_support::ShortcutApp>(std::move(options));
        app_->change_settings([&](corvane::AppSettings& s) {
            s.keyboard_implementation = implementation;
            if (more) more(s);
        });
        commands::initialize_shortcuts(app_->app());
        kb_ = std::make_unique<test_support::UserKeyboard>(x_.display());
    }
    std::vector<std::pair<std::string, bool>> presses() {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& in : app_->inputs()) out.emplace_back(in.binding_id + " " + in.hotkey_string, in.is_pressed);
        return out;
    }
    bool presses_are(const std::vector<std::pair<std::string, bool>>& want) {
        return wait_until([&] { return presses().size() >= want.size(); }) && presses() == want;
    }

    std::vector<std::string> handler_warnings() { return logs_.messages(Level::Warn, "corvane::shortcut::handler"); }

    // The program's own keyboard simulator, as text delivery makes it, on the same raw input.
    std::unique_ptr<corvane::platform::KeySim> program_keys() {
        return corvane::platform::x11::make_key_sim(display_, nullptr, raw_);
    }

    // The X server goes last, once the program's threads that hold its connections have ended: an
    // application released while a key event is handled is torn down on the thread that handled it
    // (the key manager's or the grab back end's), after the test has let go of it, and a server
    // killed under its connections ends the test process ("X connection to :N broken").
    ~OnX11() override {
        app_.reset();
        kb_.reset();
        display_.reset();
        raw_.reset();
        EXPECT_TRUE(test_support::wait_for_program_threads_to_end())
            << "still running: " << testing::PrintToString(test_support::program_threads());
    }

    test_support::Xvfb x_;
    test_support::LogCapture logs_;
    std::unique_ptr<test_support::ShortcutApp> app_;
    std::unique_ptr<test_support::UserKeyboard> kb_;
    std::shared_ptr<corvane::platform::x11::X11Display> display_;
    std::shared_ptr<corvane::platform::x11::RawInputSource> raw_;
};

// Another client on the same server, grabbing keys for itself.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : d_(*corvane::platform::x11::open_connection(display)) {}
    ~OtherClient() { corvane::platform::x11::close_connection(d_); }
    // The X error of grabbing the chord (0: taken).
    int grab(KeySym sym, unsigned mods) {
        corvane::platform::x11::ErrorTrap trap(d_);
        XGrabKey(d_, XKeysymToKeycode(d_, sym), mods, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
        return trap.sync();
    }
    void ungrab(KeySym sym, unsigned mods) {
        XUngrabKey(d_, XKeysymToKeycode(d_, sym), mods, DefaultRootWindow(d_));
        XSync(d_, False);
    }

private:
    Display* d_;
};

using shortcutGlobalX11 = OnX11;

TEST_F(shortcutGlobalX11, APressAndAReleaseWithAnyLockOn) {
    start(KeyboardImplementation::Shell);
    kb_->key("ctrl+space");
    ASSERT_TRUE(presses_are({{"transcribe ctrl+space", true}, {"transcribe ctrl+space", false}}));
    kb_->key("Num_Lock");
    kb_->key("Caps_Lock");
    kb_->key("ctrl+space");
    EXPECT_TRUE(presses_are({{"transcribe ctrl+space", true}, {"transcribe ctrl+space", false},
                             {"transcribe ctrl+space", true}, {"transcribe ctrl+space", false}}));
    kb_->key("Num_Lock");
    kb_->key("Caps_Lock");
}

TEST_F(shortcutGlobalX11, AChordTakenByAnotherProgramIsRefusedAndNothingIsLeftHalfTaken) {
    start(KeyboardImplementation::Shell);
    OtherClient other(x_.display());
    ASSERT_EQ(other.grab(XK_g, ControlMask | Mod1Mask | LockMask), 0) << "the other program holds one lock variant";
    auto answer = commands::change_binding(app_->app(), "next_field", "ctrl+alt+g");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error,
              "Failed to register shortcut: Couldn't register shortcut 'ctrl+alt+g': The key combination is grabbed by "
              "another program (BadAccess)");
    other.ungrab(XK_g, ControlMask | Mod1Mask | LockMask);
    EXPECT_EQ(other.grab(XK_g, ControlMask | Mod1Mask), 0) << "our refused grab left no variant behind";

    EXPECT_EQ(other.grab(XK_space, ControlMask), BadAccess) << "ctrl+space is ours";
    ASSERT_TRUE(commands::change_binding(app_->app(), "transcribe", "ctrl+alt+space"));
    EXPECT_EQ(other.grab(XK_space, ControlMask), 0) << "free again once unregistered";
}

TEST_F(shortcutGlobalX11, TypedTextReachesTheFocusedWindowWhilePushToTalkIsHeld) {
    start(KeyboardImplementation::Shell, [](corvane::AppSettings& s) {
        s.push_to_talk = true;
        s.bindings["transcribe"].current_binding = "F9";
    });
    test_support::EntryWindow window(x_.display());
    kb_->key_down("F9");
    ASSERT_TRUE(presses_are({{"transcribe f9", true}}));
    kb_->key_down("F9"); // a repeat of the held key
    ASSERT_EQ(xdotool(x_.display(), {"type", "hello"}), 0);
    EXPECT_TRUE(wait_until([&] { return window.has_line("text hello"); })) << "typed text reached the window";
    kb_->key_up("F9");
    EXPECT_TRUE(presses_are({{"transcribe f9", true}, {"transcribe f9", false}})) << "one press, one release";
    EXPECT_FALSE(window.has_line("key F9")) << "the shortcut itself stays with us";
    EXPECT_TRUE(app_->inputs()[0].push_to_talk);
}

using shortcutHookX11 = OnX11;

TEST_F(shortcutHookX11, ModifiersAloneFireOnceEachWay) {
    start(KeyboardImplementation::TovixKeys,
          [](corvane::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+shift"; });
    kb_->key("ctrl+shift");
    EXPECT_TRUE(presses_are({{"transcribe ctrl+shift", true}, {"transcribe ctrl+shift", false}}));
}

TEST_F(shortcutHookX11, EscapeIsWithheldOnlyWhileCancelIsRegistered) {
    start(KeyboardImplementation::TovixKeys,
          [](corvane::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+alt+n"; });
    test_support::EntryWindow window(x_.display());
    kb_->key("ctrl+alt+n");
    ASSERT_TRUE(presses_are({{"transcribe ctrl+alt+n", true}, {"transcribe ctrl+alt+n", false}}));

    auto state = corvane::try_tovix_keys_state(app_->app());
    ASSERT_TRUE(state);
    const auto cancel = corvane::get_settings().bindings.at("cancel");
    ASSERT_TRUE(state->register_binding(cancel));
    kb_->key("Escape");
    kb_->key("x");
    ASSERT_TRUE(wait_until([&] { return window.has_line("key x"); }));
    EXPECT_FALSE(window.has_line("key Escape")) << "withheld while the cancel chord is registered";
    EXPECT_TRUE(wait_until([&] { return handler_warnings().size() == 2; })) << "and still reported to us";
    EXPECT_EQ(handler_warnings()[0], "No action defined in ACTION_MAP for shortcut ID 'cancel'. Shortcut: 'escape', Pressed: true");

    ASSERT_TRUE(state->unregister_binding("cancel"));
    kb_->key("Escape");
    EXPECT_TRUE(wait_until([&] { return window.has_line("key Escape"); })) << "free again outside a recording";
}

using shortcutX11 = OnX11;

// A bound chord with a main key never reaches the window the user works in, whichever back end
// serves it: Ctrl+Shift+U would start a character entry in a GTK entry.
TEST_F(shortcutX11, ABoundChordNeverReachesTheFocusedWindow) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        start(implementation);
        test_support::EntryWindow window(x_.display());
        kb_->key("ctrl+shift+u");
        kb_->key("x");
        ASSERT_TRUE(wait_until([&] { return window.has_line("key x"); }));
        EXPECT_TRUE(wait_until([&] { return handler_warnings().size() == 2; })) << "the chord reached us";
        EXPECT_EQ(handler_warnings()[0],
                  "No action defined in ACTION_MAP for shortcut ID 'cleanup_selection'. Shortcut: 'ctrl+shift+u', Pressed: true");
        EXPECT_FALSE(window.has_line("key U") || window.has_line("key u")) << "the window got the chord";
        // The window reports the entry's new text after the key that made it.
        EXPECT_TRUE(wait_until([&] { return window.has_line("text x"); })) << "and typing reaches the window as it did";
        app_.reset();
        logs_.clear();
    }
}

// Shortcuts are matched by key position on every layout, with either back end: on a Cyrillic
// layout Ctrl+Shift+U is the key where the US layout has "u" (it types "г" there), on a German one
// Ctrl+Shift+] and [ are the keys of the US "]" and "[" ("+" and "ü" there); the chords are
// withheld from the window all the same (it gets their Control and Shift, and the other Control key
// that ends them), and none is left observed only.
TEST_F(shortcutX11, ShortcutsMatchByKeyPositionOnEveryLayout) {
    struct Row {
        const char* layouts;
        const char* keys; // what the keys of the chord type on the layout
        const char* binding; // bound to its US chord: ctrl+shift+u, ctrl+shift+], ctrl+shift+[
    };
    const Row rows[] = {{"ru", "ctrl+shift+Cyrillic_ghe", "cleanup_selection"},
                        {"de", "ctrl+shift+plus", "next_field"},
                        {"de", "ctrl+shift+udiaeresis", "previous_field"}};
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + ", " + row.layouts + ", " + row.keys);
            const auto layout = corvane::platform::run_process({"setxkbmap", "-display", x_.display(), "-layout", row.layouts});
            ASSERT_TRUE(layout && layout->exit_code == 0) << "setxkbmap";
            start(implementation);
            test_support::EntryWindow window(x_.display());
            kb_->key(row.keys);
            EXPECT_TRUE(wait_until([&] { return handler_warnings().size() == 2; })) << "the chord did not reach us";
            if (!handler_warnings().empty()) {
                EXPECT_TRUE(handler_warnings()[0].starts_with(
                    fmt::format("No action defined in ACTION_MAP for shortcut ID '{}'.", row.binding)))
                    << handler_warnings()[0];
            }
            kb_->key("space");
            ASSERT_TRUE(wait_until([&] { return window.has_line("key space"); }));
            const auto lines = window.lines();
            EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
                return !l.starts_with("key ") || l == "key Control_L" || l == "key Shift_L" || l == "key Control_R" ||
                       l == "key space";
            })) << "the window got the chord: " << testing::PrintToString(lines);
            EXPECT_TRUE(logs_.messages(Level::Warn, "corvane::platform::x11::hotkey_listener").empty())
                << testing::PrintToString(logs_.messages(Level::Warn, "corvane::platform::x11::hotkey_listener"));
            app_.reset();
            logs_.clear();
        }
    }
}

// Push-to-talk is held while the program types: its own keys (letting Control go, typing, a space
// of its own, Control back, a chord of its own with Control) never end the hold; the user's
// release does.
TEST_F(shortcutX11, PushToTalkEndsOnlyOnTheUsersRelease) {
    using corvane::platform::KeyDirection;
    namespace vk = corvane::platform::vk;
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        start(implementation, [](corvane::AppSettings& s) { s.push_to_talk = true; });
        kb_->key_down("ctrl+space");
        ASSERT_TRUE(presses_are({{"transcribe ctrl+space", true}}));
        {
            auto sim = program_keys();
            ASSERT_TRUE(sim->text("hello world "));
            ASSERT_TRUE(sim->key(vk::Space, KeyDirection::Click));
            const corvane::platform::KeyStroke chord[] = {
                {vk::Control, KeyDirection::Press}, {vk::Space, KeyDirection::Click}, {vk::Control, KeyDirection::Release}};
            ASSERT_TRUE(sim->keys(chord));
        } // (its keys for the space the user holds go back to the keyboard)
        EXPECT_FALSE(wait_until([&] { return presses().size() > 1; }, std::chrono::milliseconds(700)))
            << "the program's own keys ended the hold";
        kb_->key_up("ctrl+space");
        EXPECT_TRUE(presses_are({{"transcribe ctrl+space", true}, {"transcribe ctrl+space", false}}));
        app_.reset();
    }
}

// Keys another program sends for the user through XTEST (a remote desktop, a software KVM, an
// on-screen keyboard; xdotool here) are the user's keys: they fire a binding with either back end,
// and the chord stays with us. The program's own keys through the same device fire nothing.
TEST_F(shortcutX11, AnotherProgramsKeysFireBindingsAndTheProgramsOwnDoNot) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        start(implementation, [](corvane::AppSettings& s) { s.push_to_talk = true; });
        test_support::EntryWindow window(x_.display());
        ASSERT_EQ(xdotool(x_.display(), {"keydown", "ctrl+space"}), 0);
        ASSERT_TRUE(presses_are({{"transcribe ctrl+space", true}})) << "another program's press";
        // The program's own keys while the chord is held: its text lets Control go, types a space
        // of its own and presses Control again.
        ASSERT_TRUE(program_keys()->text("typed "));
        ASSERT_TRUE(wait_until([&] { return window.has_line("text typed "); })) << "the program's text reached the window";
        EXPECT_EQ(presses().size(), 1u) << "the program's own keys ended the hold";
        ASSERT_EQ(xdotool(x_.display(), {"keyup", "ctrl+space"}), 0);
        EXPECT_TRUE(presses_are({{"transcribe ctrl+space", true}, {"transcribe ctrl+space", false}}));
        EXPECT_EQ(window.text(), "typed ") << "the chord reached the window";
        app_.reset();
    }
}

// While a push-to-talk recording runs the user still holds Control: Escape cancels all the same.
TEST_F(shortcutX11, InPushToTalkEscapeCancelsWithControlHeld) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        start(implementation, [](corvane::AppSettings& s) { s.push_to_talk = true; });
        test_support::EntryWindow window(x_.display());
        corvane::register_cancel_shortcut(app_->app());
        kb_->key_down("ctrl+space");
        ASSERT_TRUE(presses_are({{"transcribe ctrl+space", true}}));
        ASSERT_TRUE(wait_until([&] {
            kb_->key("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return !handler_warnings().empty();
        })) << "the cancel chord is registered by a task: pressed until it is live";
        EXPECT_EQ(handler_warnings()[0],
                  "No action defined in ACTION_MAP for shortcut ID 'cancel'. Shortcut: 'ctrl+escape', Pressed: true");
        kb_->key_up("ctrl+space");
        EXPECT_TRUE(wait_until([&] { return presses().size() == 2; }));
        corvane::unregister_cancel_shortcut(app_->app());
        app_.reset();
        logs_.clear();
    }
}

using shortcutKeyCapture = OnX11;

// The binding editor captures the keys another program sends for the user through XTEST.
TEST_F(shortcutKeyCapture, AnotherProgramsKeysAreCaptured) {
    start(KeyboardImplementation::TovixKeys);
    auto& app = app_->app();
    corvane::shell::WindowConfig config;
    config.label = "main";
    ASSERT_TRUE(app.create_window(config));
    ASSERT_TRUE(commands::start_tovix_keys_recording(app, "transcribe"));
    ASSERT_EQ(xdotool(x_.display(), {"key", "ctrl+b"}), 0);
    auto captured = [&] {
        std::vector<std::string> out;
        for (const auto& e : app_->headless().driver().events("main"))
            if (e.event == "tovix-keys-event") out.push_back(e.payload.dump());
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return captured().size() >= 4; }));
    // (xdotool lets go of Control before the letter.)
    EXPECT_EQ(captured(), (std::vector<std::string>{
                              R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})",
                              R"({"modifiers":[],"key":"b","is_key_down":true,"hotkey_string":"ctrl_left+b"})",
                              R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})",
                              R"({"modifiers":[],"key":"b","is_key_down":false,"hotkey_string":"b"})"}));
    EXPECT_TRUE(commands::stop_tovix_keys_recording(app));
}

TEST_F(shortcutKeyCapture, EventsReachTheMainWindowOnlyUntilItHides) {
    start(KeyboardImplementation::TovixKeys);
    auto& app = app_->app();
    for (const char* label : {"main", "other"}) {
        corvane::shell::WindowConfig config;
        config.label = label;
        ASSERT_TRUE(app.create_window(config));
    }
    ASSERT_TRUE(commands::start_tovix_keys_recording(app, "transcribe"));
    EXPECT_EQ(commands::start_tovix_keys_recording(app, "transcribe").error(), "Already recording");
    kb_->key("ctrl+a");
    {
        // The program's own keys are not captured.
        using corvane::platform::KeyDirection;
        namespace vk = corvane::platform::vk;
        const corvane::platform::KeyStroke own[] = {{vk::Control, KeyDirection::Press}, {0x42, KeyDirection::Click},
                                                    {vk::Control, KeyDirection::Release}};
        ASSERT_TRUE(program_keys()->keys(own));
    }
    auto captured = [&] {
        std::vector<std::string> out;
        for (const auto& e : app_->headless().driver().events("main"))
            if (e.event == "tovix-keys-event") out.push_back(e.payload.dump());
        return out;
    };
    kb_->key("x");
    ASSERT_TRUE(wait_until([&] { return captured().size() >= 6; }));
    EXPECT_EQ(captured(), (std::vector<std::string>{
                              R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})",
                              R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+a"})",
                              R"({"modifiers":[],"key":"a","is_key_down":false,"hotkey_string":"ctrl_left+a"})",
                              R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})",
                              R"({"modifiers":[],"key":"x","is_key_down":true,"hotkey_string":"x"})",
                              R"({"modifiers":[],"key":"x","is_key_down":false,"hotkey_string":"x"})"}));
    EXPECT_TRUE(app_->headless().driver().events("other").empty()) << "only the binding editor's window";

    ASSERT_TRUE(app.get_window("main")->hide());
    app_->headless().settle();
    EXPECT_FALSE(corvane::try_tovix_keys_state(app)->recording_active.load()) << "hiding the window ends the capture";
    kb_->key("b");
    kb_->key("ctrl+space"); // dispatched by the hook: all keys were seen
    ASSERT_TRUE(presses_are({{"transcribe ctrl+space", true}, {"transcribe ctrl+space", false}}));
    EXPECT_EQ(captured().size(), 6u);
    for (const auto& r : logs_.records())
        for (const char* secret : {"ctrl_left", "\"a\"", "hotkey_string"})
            EXPECT_EQ(r.message.find(secret), std::string::npos) << "captured keys are never logged: " << r.message;
    EXPECT_EQ(commands::stop_tovix_keys_recording(app), common::Status{}) << "stopping again is harmless";
}

} // namespace
