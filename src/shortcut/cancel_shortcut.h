#pragma once
// The cancel binding (Escape by default) is live only while a dictation records: a task registers
// it once the recording has started, and a task removes it when the recording stops or is
// cancelled, so that other applications get the key the rest of the time.
//
// Each back end runs its tasks on one serial queue, in the order they were spawned, and remembers
// what it registered: a removal unregisters exactly that, or nothing. A cancel shortcut changed
// during the recording, or a removal spawned before the registration ended, leaves no grab behind.
#include <memory>

namespace corvane {

namespace shell {
class App;
}

// The two queues and what each registered (held by ShortcutServices).
class CancelShortcutQueues {
public:
    CancelShortcutQueues();
    ~CancelShortcutQueues();
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// Spawns the registration task of the back end that keyboard_implementation names now.
void register_cancel_shortcut(shell::App& app);
// Spawns the removal task of each back end (one that registered nothing does nothing).
void unregister_cancel_shortcut(shell::App& app);

} // namespace corvane
