// The keyboard-hook back end over a scripted listener: the start-up pass, the manager's answers,
// dispatch on its thread, its time limit and shutdown; and the cancel shortcut's serial queues on
// both back ends.
#include "commands/shortcuts.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/services.h"
#include "shortcut/tovix_keys.h"
#include "support/log_capture.h"
#include "support/shortcut_fakes.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <latch>

namespace {
using common::log::Level;
using corvane::KeyboardImplementation;
using corvane::ShortcutBinding;
using test_support::wait_until;

constexpr std::uint16_t kCtrl = 0xA2, kShift = 0xA0, kSpace = 0x20, kU = 0x55;
constexpr std::string_view kTarget = "corvane::shortcut::tovix_keys";

ShortcutBinding binding(std::string id, std::string shortcut) { return {std::move(id), "", "", "", std::move(shortcut)}; }

class tovixKeysManager : public ::testing::Test {
protected:
    std::shared_ptr<corvane::TovixKeysState> init() {
        EXPECT_TRUE(corvane::init_tovix_keys_shortcuts(app_.app()));
        return corvane::try_tovix_keys_state(app_.app());
    }
    test_support::LogCapture logs_;
    test_support::ShortcutApp app_;
};

TEST_F(tovixKeysManager, TheStartUpPassRegistersTheBindingsAndPressesReachTheirBinding) {
    app_.change_settings([](corvane::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+shift"; });
    auto state = init();
    ASSERT_TRUE(state);
    EXPECT_EQ(app_.hotkeys().registered(),
              (std::vector<std::string>{"ctrl+shift", "ctrl+shift+bracketleft", "ctrl+shift+bracketright", "ctrl+shift+e",
                                        "ctrl+shift+u"}))
        << "a stored binding replaces its default; cancel, post-process and the unbound clear_fields are not sent";
    EXPECT_EQ(app_.hotkeys().withheld(), (std::vector<std::string>{"ctrl+shift+u", "ctrl+shift+bracketright",
                                                                    "ctrl+shift+bracketleft", "ctrl+shift+e"}))
        << "every chord with a main key is kept from the focused application; modifiers alone cannot be";
    EXPECT_EQ(logs_.messages(Level::Info, kTarget),
              (std::vector<std::string>{"tovix-keys manager thread started", "tovix-keys shortcuts initialized"}));

    app_.hotkeys().key(kCtrl, true);
    app_.hotkeys().key(kShift, true);
    ASSERT_TRUE(wait_until([&] { return app_.inputs().size() == 1; })) << "modifiers alone fire, once";
    app_.hotkeys().key(kShift, false);
    app_.hotkeys().key(kCtrl, false);
    ASSERT_TRUE(wait_until([&] { return app_.inputs().size() == 2; }));
    const auto in = app_.inputs();
    EXPECT_EQ(in[0].binding_id, "transcribe");
    EXPECT_EQ(in[0].hotkey_string, "ctrl+shift");
    EXPECT_TRUE(in[0].is_pressed);
    EXPECT_FALSE(in[1].is_pressed);

    app_.hotkeys().tap({kCtrl, kShift, kU});
    const std::string warning = "No action defined in ACTION_MAP for shortcut ID 'cleanup_selection'. Shortcut: 'ctrl+shift+u', Pressed: ";
    ASSERT_TRUE(wait_until([&] { return logs_.messages(Level::Warn, "corvane::shortcut::handler").size() == 2; }));
    EXPECT_EQ(logs_.messages(Level::Warn, "corvane::shortcut::handler"),
              (std::vector<std::string>{warning + "true", warning + "false"}));
}

TEST_F(tovixKeysManager, Answers) {
    auto state = init();
    ASSERT_TRUE(state);
    auto dup = state->register_binding(binding("other", "Control+SPACE"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "Failed to register hotkey: Hotkey already registered: ctrl+space (id: 1)");
    auto bad = state->register_binding(binding("other", "ctrl+foo"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Failed to parse hotkey 'ctrl+foo': Unknown key: foo");
    EXPECT_TRUE(state->unregister_binding("never")) << "an unknown binding is no error";
    EXPECT_EQ(app_.hotkeys().registered().size(), 5u);

    // A binding registered again without unregistering keeps both chords; either fires it, and an
    // unregister removes both.
    ASSERT_TRUE(state->register_binding(binding("transcribe", "ctrl+alt+space")));
    app_.hotkeys().tap({kCtrl, kSpace});
    app_.hotkeys().tap({kCtrl, 0xA4, kSpace});
    ASSERT_TRUE(wait_until([&] { return app_.inputs().size() == 4; }));
    for (const auto& in : app_.inputs()) EXPECT_EQ(in.binding_id, "transcribe");
    ASSERT_TRUE(state->unregister_binding("transcribe"));
    const auto left = app_.hotkeys().registered();
    EXPECT_EQ(std::find(left.begin(), left.end(), "ctrl+space"), left.end());
    EXPECT_EQ(std::find(left.begin(), left.end(), "ctrl+alt+space"), left.end());

    // The cancel chord is withheld from the focused application while registered, like the others.
    const auto withheld = app_.hotkeys().withheld();
    ASSERT_TRUE(state->register_binding(binding("cancel", "escape")));
    EXPECT_EQ(app_.hotkeys().withheld().size(), withheld.size() + 1);
    EXPECT_EQ(app_.hotkeys().withheld().back(), "escape");
    ASSERT_TRUE(state->unregister_binding("cancel"));
    EXPECT_EQ(app_.hotkeys().withheld(), withheld);
}

TEST_F(tovixKeysManager, WhenTheListenerCannotStartEveryRequestFails) {
    app_.hotkeys().fail_creation("no keyboard");
    auto state = init();
    ASSERT_TRUE(state) << "initialisation still succeeds";
    EXPECT_EQ(logs_.messages(Level::Error, kTarget).front(), "Failed to create tovix-keys hook manager: no keyboard");
    const auto errors = logs_.messages(Level::Error, kTarget);
    ASSERT_EQ(errors.size(), 6u);
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_TRUE(errors[i].ends_with("during init: Failed to send register command") ||
                    errors[i].ends_with("during init: Failed to receive register response"))
            << errors[i];
    EXPECT_EQ(state->register_binding(binding("x", "ctrl+k")).error(), "Failed to send register command");
    EXPECT_EQ(state->unregister_binding("x").error(), "Failed to send unregister command");
    EXPECT_EQ(logs_.messages(Level::Info, kTarget).back(), "tovix-keys shortcuts initialized");
}

TEST_F(tovixKeysManager, ASecondStartLeavesTheFirstAsItWas) {
    auto first = init();
    auto second_ok = corvane::init_tovix_keys_shortcuts(app_.app());
    EXPECT_TRUE(second_ok);
    EXPECT_EQ(corvane::try_tovix_keys_state(app_.app()), first);
    EXPECT_EQ(app_.hotkeys().created(), 2) << "the second start had a manager of its own";
    EXPECT_EQ(app_.hotkeys().live_listeners(), 1) << "which was shut down and joined";
    EXPECT_EQ(app_.hotkeys().registered().size(), 5u);
}

// A state whose manager starts only when the test lets it, on a fake clock.
class HeldManager {
public:
    explicit HeldManager(test_support::ShortcutApp& app) {
        auto [tx, rx] = common::channel<corvane::TovixKeysCommand>();
        tx_copy_ = tx;
        auto id = std::make_shared<std::atomic<std::thread::id>>();
        std::thread t([this, rx = std::make_shared<common::Receiver<corvane::TovixKeysCommand>>(std::move(rx)),
                       weak = app.app().weak_from_this(), factory = app.hotkeys().factory()]() mutable {
            go_.wait();
            corvane::run_tovix_keys_manager(std::move(*rx), weak, factory, {});
        });
        state = std::make_shared<corvane::TovixKeysState>(std::move(tx), std::move(t), id, clock);
    }
    ~HeldManager() {
        let_go();
        state.reset();
    }
    void let_go() {
        if (!gone_.exchange(true)) go_.count_down();
    }
    void send(corvane::TovixKeysCommand c) { tx_copy_.send(std::move(c)); }

    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::shared_ptr<corvane::TovixKeysState> state;

private:
    std::latch go_{1};
    std::atomic<bool> gone_{false};
    common::Sender<corvane::TovixKeysCommand> tx_copy_;
};

TEST_F(tovixKeysManager, ARequestWaitsTwoSecondsAtMost) {
    HeldManager held(app_);
    auto answer = std::async(std::launch::async, [&] { return held.state->register_binding(binding("x", "ctrl+k")); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*held.clock, 1));
    held.clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    held.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(answer.get().error(), "Failed to receive register response");
}

TEST_F(tovixKeysManager, RequestsBehindAShutdownFail) {
    HeldManager held(app_);
    held.send({corvane::TovixKeysCommand::Shutdown{}});
    auto reg = std::async(std::launch::async, [&] { return held.state->register_binding(binding("x", "ctrl+k")); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*held.clock, 1));
    auto unreg = std::async(std::launch::async, [&] { return held.state->unregister_binding("x"); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*held.clock, 2));
    held.let_go();
    EXPECT_EQ(reg.get().error(), "Failed to receive register response");
    EXPECT_EQ(unreg.get().error(), "Failed to receive unregister response");
    EXPECT_EQ(logs_.messages(Level::Info, kTarget).back(), "tovix-keys manager thread stopped");
}

TEST_F(tovixKeysManager, ARequestFromTheManagersOwnThreadIsRefusedAtOnce) {
    auto& app = app_;
    std::promise<common::Status> seen;
    class Reentrant final : public corvane::actions::ShortcutAction {
    public:
        Reentrant(corvane::shell::App& app, std::promise<common::Status>& seen) : app_(app), seen_(seen) {}
        void start(std::string_view, std::string_view) override {
            seen_.set_value(corvane::try_tovix_keys_state(app_)->register_binding(binding("x", "ctrl+k")));
        }
        void stop(std::string_view, std::string_view) override {}

    private:
        corvane::shell::App& app_;
        std::promise<common::Status>& seen_;
    };
    auto action = std::make_shared<Reentrant>(app.app(), seen);
    app.services().action_for = [action](std::string_view id) -> std::shared_ptr<corvane::actions::ShortcutAction> {
        return id == "next_field" ? action : nullptr;
    };
    ASSERT_TRUE(corvane::init_tovix_keys_shortcuts(app.app()));
    app.hotkeys().tap({kCtrl, kShift, 0xDD});
    auto answer = seen.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get().error(), "tovix-keys request refused on the manager thread");
}

// ---- cancel shortcut ---------------------------------------------------------------------------

class shortcutCancel : public ::testing::Test {
protected:
    void use(KeyboardImplementation implementation) {
        app_.change_settings([implementation](corvane::AppSettings& s) { s.keyboard_implementation = implementation; });
        corvane::commands::initialize_shortcuts(app_.app());
    }
    test_support::LogCapture logs_;
    test_support::ShortcutApp app_;
};

TEST_F(shortcutCancel, ARemovalSpawnedBeforeTheRegistrationEndedLeavesNothing) {
    use(KeyboardImplementation::Shell);
    const auto at_start = app_.grabber().history().size();
    app_.grabber().hold_requests(true);
    corvane::register_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until([&] { return app_.grabber().waiting() == 1; }));
    corvane::unregister_cancel_shortcut(app_.app());
    app_.grabber().hold_requests(false);
    ASSERT_TRUE(wait_until([&] { return app_.grabber().history().size() == at_start + 2; }));
    const auto h = app_.grabber().history();
    EXPECT_EQ(std::vector<std::string>(h.begin() + at_start, h.end()),
              (std::vector<std::string>{"grab escape", "ungrab escape"}));
}

TEST_F(shortcutCancel, AShortcutChangedDuringTheRecordingLeavesNothing) {
    use(KeyboardImplementation::Shell);
    corvane::register_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until([&] { return app_.grabber().held().size() == 6; }));
    ASSERT_TRUE(corvane::commands::change_binding(app_.app(), "cancel", "ctrl+q"));
    corvane::unregister_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until([&] { return app_.grabber().held().size() == 5; }));
    const auto held = app_.grabber().held();
    EXPECT_EQ(std::find(held.begin(), held.end(), "escape"), held.end());

    // A removal with nothing registered does nothing, and a refused registration is logged.
    corvane::unregister_cancel_shortcut(app_.app());
    app_.grabber().refuse("ctrl+q", "taken");
    corvane::register_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until([&] {
        return !logs_.messages(Level::Error, "corvane::shortcut::cancel_shortcut").empty() &&
               logs_.messages(Level::Error, "corvane::shortcut::cancel_shortcut").back().starts_with("Failed to register cancel");
    }));
    EXPECT_EQ(logs_.messages(Level::Error, "corvane::shortcut::cancel_shortcut").back(),
              "Failed to register cancel shortcut: Couldn't register shortcut 'ctrl+q': taken");
    EXPECT_EQ(app_.grabber().held().size(), 5u);
}

TEST_F(shortcutCancel, OnTheKeyboardHookTheCancelChordIsWithheldWhileRegistered) {
    use(KeyboardImplementation::TovixKeys);
    const auto withheld_before = app_.hotkeys().withheld();
    EXPECT_EQ(withheld_before.size(), 5u) << "every bound chord with a main key is withheld";
    const auto has_escape = [&] {
        const auto w = app_.hotkeys().withheld();
        return std::find(w.begin(), w.end(), "escape") != w.end();
    };
    corvane::register_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until(has_escape));
    ASSERT_TRUE(corvane::commands::change_binding(app_.app(), "cancel", "ctrl+q"));
    // The back end changes while recording: the removal still reaches the hook.
    app_.change_settings([](corvane::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Shell; });
    corvane::unregister_cancel_shortcut(app_.app());
    ASSERT_TRUE(wait_until([&] { return !has_escape(); }));
    EXPECT_EQ(app_.hotkeys().withheld(), withheld_before);
    EXPECT_EQ(app_.hotkeys().registered().size(), 5u);
}

// In push-to-talk the user still holds the transcribe chord's modifiers when reaching for the
// cancel key: Ctrl+Escape cancels too, on both back ends, and only while recording.
TEST_F(shortcutCancel, InPushToTalkCancelAlsoFiresWithTheTranscribeModifiersHeld) {
    for (const auto [implementation, name] : test_support::kShortcutBackEnds) {
        SCOPED_TRACE(name);
        test_support::ShortcutApp app;
        test_support::LogCapture logs;
        app.change_settings([implementation](corvane::AppSettings& s) {
            s.keyboard_implementation = implementation;
            s.push_to_talk = true;
        });
        corvane::commands::initialize_shortcuts(app.app());
        const bool global = implementation == KeyboardImplementation::Shell;
        const auto live = [&](const std::string& chord) {
            const auto all = global ? app.grabber().held() : app.hotkeys().withheld();
            return std::find(all.begin(), all.end(), chord) != all.end();
        };
        corvane::register_cancel_shortcut(app.app());
        ASSERT_TRUE(wait_until([&] { return live("escape") && live("ctrl+escape"); }));
        if (global)
            ASSERT_TRUE(app.grabber().press("ctrl+escape"));
        else
            app.hotkeys().tap({kCtrl, 0x1B});
        const auto warnings = [&] { return logs.messages(Level::Warn, "corvane::shortcut::handler"); };
        ASSERT_TRUE(wait_until([&] { return !warnings().empty(); }));
        EXPECT_EQ(warnings()[0], "No action defined in ACTION_MAP for shortcut ID 'cancel'. Shortcut: 'ctrl+escape', "
                                 "Pressed: true")
            << "it reaches the cancel binding";
        corvane::unregister_cancel_shortcut(app.app());
        ASSERT_TRUE(wait_until([&] { return !live("escape") && !live("ctrl+escape"); }));
    }
}

} // namespace
