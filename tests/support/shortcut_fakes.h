#pragma once
// Scripted parts of the shortcut back ends and an application to run them in:
// - ScriptedKeyGrabber: the desktop side of the global shortcuts; the test presses and releases the
//   grabbed chords, refuses chords, or holds a grab request until it lets it go.
// - ScriptedHotkeys: the keyboard-hook listener; the test types keys (virtual-key codes) into the
//   real chord rules, can make creation fail, and sees what is withheld.
// - ScriptedKeyCapture: key capture's raw listener; the test queues capture events.
// - ShortcutApp: a headless application with a settings store in a temporary folder, these parts
//   registered as its ShortcutServices, a coordinator whose inputs the test reads, and an action
//   table that records its calls.
#include "common/channel.h"
#include "platform/global_shortcuts.h"
#include "platform/hotkey_listener.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "settings/settings.h"
#include "transcription_coordinator/transcription_coordinator.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane {
struct ShortcutServices;
}

namespace test_support {

class ScriptedKeyGrabber final : public corvane::platform::KeyGrabber {
public:
    common::Result<std::uint64_t> grab(const corvane::platform::KeyChord& chord, Callbacks callbacks) override;
    common::Status ungrab(std::uint64_t id) override;

    // The texts (chord_text) of the chords held now, in order.
    std::vector<std::string> held() const;
    // Every grab and ungrab that succeeded: "grab escape", "ungrab escape", ...
    std::vector<std::string> history() const;
    // Fires the callbacks of the grab of this chord text (false when it is not held).
    bool press(const std::string& chord_text);
    bool release(const std::string& chord_text);
    // Grabs of this chord text fail with the reason.
    void refuse(const std::string& chord_text, std::string reason);
    // While set, grab requests wait (count them with waiting()); clearing lets them go.
    void hold_requests(bool on);
    int waiting() const;

private:
    bool fire(const std::string& chord_text, bool pressed);
    struct Grab {
        std::string text;
        Callbacks callbacks;
    };
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Grab> grabs_;
    std::map<std::string, std::string> refusals_;
    std::vector<std::string> history_;
    std::uint64_t next_ = 1;
    bool holding_ = false;
    int waiting_ = 0;
};

class ScriptedHotkeys {
public:
    ScriptedHotkeys();
    corvane::platform::HotkeyListenerFactory factory();
    // The next creation fails with this text.
    void fail_creation(std::string reason);
    // Keys into every live listener (virtual-key codes).
    void key(std::uint16_t vk, bool pressed);
    void tap(const std::vector<std::uint16_t>& chord); // presses in order, releases in reverse
    // Chord texts registered now (over all live listeners) and those withheld.
    std::vector<std::string> registered() const;
    std::vector<std::string> withheld() const;
    int live_listeners() const;
    int created() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

class ScriptedKeyCapture {
public:
    ScriptedKeyCapture();
    corvane::platform::RawKeyListenerFactory factory();
    void push(const corvane::platform::RawKeyEvent& event);
    int live_listeners() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

class RecordingActions {
public:
    struct Call {
        std::string binding;
        std::string shortcut;
        bool start = false;
        bool operator==(const Call&) const = default;
    };
    // Actions for these binding ids; every other id is not in the table.
    explicit RecordingActions(std::set<std::string> ids);
    corvane::actions::ActionLookup lookup();
    std::vector<Call> calls() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The two shortcut back ends, each with its name for failure messages: for tests that hold for both.
struct ShortcutBackEnd {
    corvane::KeyboardImplementation implementation;
    const char* name;
};
inline constexpr ShortcutBackEnd kShortcutBackEnds[] = {{corvane::KeyboardImplementation::Shell, "global shortcuts"},
                                                        {corvane::KeyboardImplementation::TovixKeys, "keyboard hook"}};

class ShortcutApp {
public:
    struct Options {
        std::shared_ptr<common::Clock> clock;        // the real clock when null
        std::set<std::string> actions;               // ids the action table holds
        bool with_coordinator = true;
        // Services to use instead of the scripted ones (for example the X11 ones).
        std::shared_ptr<corvane::ShortcutServices> services;
        // More for the application (window-event handler, ...).
        std::function<void(corvane::shell::AppBuilder&)> configure;
    };
    ShortcutApp();
    explicit ShortcutApp(Options options);
    ~ShortcutApp();

    corvane::shell::App& app() { return headless_->app(); }
    HeadlessApp& headless() { return *headless_; }
    corvane::ShortcutServices& services() { return *services_; }
    ScriptedKeyGrabber& grabber() { return *grabber_; }
    ScriptedHotkeys& hotkeys() { return hotkeys_; }
    ScriptedKeyCapture& capture() { return capture_; }
    RecordingActions& actions() { return *actions_; }

    // The coordinator inputs received so far.
    std::vector<corvane::CoordinatorCommand::Input> inputs();
    // Changes the stored settings.
    void change_settings(const std::function<void(corvane::AppSettings&)>& change);

private:
    TempDir dir_;
    std::shared_ptr<ScriptedKeyGrabber> grabber_ = std::make_shared<ScriptedKeyGrabber>();
    ScriptedHotkeys hotkeys_;
    ScriptedKeyCapture capture_;
    std::unique_ptr<RecordingActions> actions_;
    std::shared_ptr<corvane::ShortcutServices> services_;
    common::Receiver<corvane::CoordinatorCommand> coordinator_rx_;
    std::vector<corvane::CoordinatorCommand::Input> inputs_;
    std::unique_ptr<HeadlessApp> headless_;
};

} // namespace test_support
