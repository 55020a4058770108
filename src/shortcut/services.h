#pragma once
// What the key-binding code uses of the platform and of the rest of the program, registered once as
// application state. The windowed start-up registers the X11 services (x11_shortcut_services);
// tests register scripted ones. Every shortcut operation takes the application and finds them here.
#include "transcription_coordinator/shortcut_action.h"
#include "common/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/hotkey_listener.h"

#include <atomic>
#include <memory>

namespace corvane {

namespace shell {
class App;
}
namespace platform::x11 {
class X11Display;
class RawInputSource;
} // namespace platform::x11

class CancelShortcutQueues;

struct ShortcutServices {
    // The global-shortcut back end's facility (never null).
    std::shared_ptr<platform::GlobalShortcutFacility> global;
    // The keyboard-hook back end's listener and key capture's raw keyboard listener.
    platform::HotkeyListenerFactory create_hook_listener;
    platform::RawKeyListenerFactory create_key_listener;
    // The action table of the bindings other than the two transcribe ones; empty (finds nothing)
    // until the dictation actions register theirs.
    actions::ActionLookup action_for;
    // Whether the hook listener's events wake the keyboard-hook manager at once (otherwise it finds
    // them within its 10 ms poll).
    bool hook_wakeups = true;
    // Waits of the keyboard-hook back end and key capture; the real clock when null.
    std::shared_ptr<common::Clock> clock;
    // The serial queues of the cancel-shortcut tasks.
    std::shared_ptr<CancelShortcutQueues> cancel_queues;
    // Set by the first initialize_shortcuts.
    std::atomic<bool> initialized{false};
};

// Fills in what a caller left empty (an unavailable global facility, listeners that fail with
// `reason`, the real clock, the cancel queues).
std::shared_ptr<ShortcutServices> complete_services(std::shared_ptr<ShortcutServices> services,
                                                    const std::string& reason = "no keyboard listener");

// The services registered with the application; when none are, unavailable ones (every
// registration fails, nothing is watched).
std::shared_ptr<ShortcutServices> shortcut_services(shell::App& app);

// The program's services on X11 (the shared display thread and raw input source); what cannot be
// opened answers every use with its error.
std::shared_ptr<ShortcutServices> x11_shortcut_services();
// The same over a given display connection and raw input source.
std::shared_ptr<ShortcutServices> x11_shortcut_services(std::shared_ptr<platform::x11::X11Display> display,
                                                        std::shared_ptr<platform::x11::RawInputSource> raw);

} // namespace corvane
