#pragma once
// The keyboard-hook back end ("tovix_keys"): bound chords are watched by the hook listener
// (platform/hotkey_listener.h), which also takes chords of modifiers alone. A chord with a main key
// is withheld from the focused application as well (a bound Ctrl+Shift+U must not start a
// character entry in the window the user works in); modifiers alone cannot be withheld.
//
// Every access to the listener's registrations happens on one manager thread; other threads send it
// a TovixKeysCommand and wait at most two seconds for the answer. The manager also takes the
// listener's events and hands each to handle_shortcut_event on its own thread, so nothing that
// runs from there may register or unregister here: such a request is refused at once ("tovix-keys
// request refused on the manager thread").
//
// TovixKeysState, registered once as application state, holds the way to the manager and what the
// binding editor's key capture uses. Key capture sends each key event to the main window as
// "tovix-keys-event"; captured keys are never logged.
#include "common/channel.h"
#include "common/clock.h"
#include "common/json_out.h"
#include "common/result.h"
#include "platform/hotkey_listener.h"
#include "settings/settings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

// The answer of one request, sent once by the manager thread. A request dropped unanswered (the
// manager ended first) closes it.
class TovixKeysReply {
public:
    struct Slot;
    TovixKeysReply() = default;
    explicit TovixKeysReply(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    TovixKeysReply(TovixKeysReply&&) noexcept = default;
    TovixKeysReply& operator=(TovixKeysReply&& o) noexcept;
    ~TovixKeysReply();
    void send(common::Status answer);

private:
    void close();
    std::shared_ptr<Slot> slot_;
};

struct TovixKeysCommand {
    struct Register {
        std::string binding_id;
        std::string hotkey_string; // the binding's shortcut as stored
        TovixKeysReply response;
        std::vector<std::string> also; // more shortcuts that fire the binding (each one that can be had)
    };
    struct Unregister {
        std::string binding_id;
        TovixKeysReply response;
    };
    struct Shutdown {};
    struct Wake {}; // the listener has events waiting
    std::variant<Register, Unregister, Shutdown, Wake> value;
};

class TovixKeysState {
public:
    // How long a request waits for the manager's answer.
    static constexpr std::chrono::seconds kAnswerLimit{2};

    TovixKeysState(common::Sender<TovixKeysCommand> sender, std::thread manager,
                   std::shared_ptr<std::atomic<std::thread::id>> manager_id, std::shared_ptr<common::Clock> clock);
    // Ends a key capture, shuts the manager down and waits for it.
    ~TovixKeysState();
    TovixKeysState(const TovixKeysState&) = delete;
    TovixKeysState& operator=(const TovixKeysState&) = delete;

    // Registers the binding's current shortcut for its id. Errors: the manager's ("Failed to parse
    // hotkey '{}': {}", "Failed to register hotkey: {}"), "Failed to send register command",
    // "Failed to receive register response", "tovix-keys request refused on the manager thread".
    // `also`: more shortcuts that fire the same binding, registered and removed with it.
    common::Status register_binding(const ShortcutBinding& binding, std::vector<std::string> also = {});
    // Removes the binding's registration (none: success). Errors like register_binding's, with
    // "unregister" and "Failed to unregister hotkey: {}".
    common::Status unregister_binding(std::string_view binding_id);

    // Key capture (no two of these locks are held at once).
    std::mutex recording_listener_mu;
    std::unique_ptr<platform::RawKeyListener> recording_listener;
    std::mutex recording_binding_id_mu;
    std::optional<std::string> recording_binding_id;
    std::atomic<bool> recording_active{false};
    std::shared_ptr<std::atomic<bool>> recording_loop_running = std::make_shared<std::atomic<bool>>(false);

private:
    common::Status request(TovixKeysCommand command, const std::shared_ptr<TovixKeysReply::Slot>& slot,
                           std::string_view what);

    std::mutex command_sender_mu_;
    common::Sender<TovixKeysCommand> command_sender_;
    std::mutex manager_thread_mu_;
    std::thread manager_thread_;
    std::shared_ptr<std::atomic<std::thread::id>> manager_id_;
    std::shared_ptr<common::Clock> clock_;
};

// Starts a manager thread, registers startup_bindings of the loaded settings with it (a failure is
// logged: "Failed to register tovix-keys shortcut {} during init: {}") and registers the state.
// When a state is registered already, the new one is shut down again and the old one stays. Always
// succeeds.
common::Status init_tovix_keys_shortcuts(shell::App& app);
std::shared_ptr<TovixKeysState> try_tovix_keys_state(shell::App& app);

// The manager thread's body: serves the commands until Shutdown or until every sender is gone,
// and dispatches the listener's events in between (waiting at most 10 ms for a command).
void run_tovix_keys_manager(common::Receiver<TovixKeysCommand> commands, std::weak_ptr<shell::App> app,
                            platform::HotkeyListenerFactory create_listener, platform::HotkeyWake wake);

// ---- key capture ------------------------------------------------------------------------------

// The payload of "tovix-keys-event": {"modifiers", "key", "is_key_down", "hotkey_string"}.
common::ojson tovix_keys_event_json(const platform::RawKeyEvent& event);
// The shortcut text of a captured event ("ctrl_left+a", "shift+f5", ""); it parses as a chord.
std::string tovix_keys_event_shortcut(const platform::RawKeyEvent& event);

// The capture loop: while `running` is set and the application has a TovixKeysState, forwards the
// state's listener's events to the main window, sleeping 10 ms when there is none.
void run_key_recording_loop(std::weak_ptr<shell::App> app, std::shared_ptr<std::atomic<bool>> running,
                            std::shared_ptr<common::Clock> clock);

} // namespace corvane
