#pragma once
// The interface of every entry of the action table: what a key binding does when its shortcut is
// pressed (start) and released (stop). Action objects hold no mutable state, are shared, and may be
// called from any thread; neither operation reports a failure to its caller.
#include <functional>
#include <memory>
#include <string_view>

namespace corvane::actions {

class ShortcutAction {
public:
    virtual ~ShortcutAction() = default;
    // binding_id: the binding whose shortcut fired; shortcut: the shortcut text as delivered.
    virtual void start(std::string_view binding_id, std::string_view shortcut) = 0;
    virtual void stop(std::string_view binding_id, std::string_view shortcut) = 0;
};

// Looks an action up by binding id (byte-wise); null when the table has no such entry.
using ActionLookup = std::function<std::shared_ptr<ShortcutAction>(std::string_view binding_id)>;

} // namespace corvane::actions

namespace corvane {

// A check of a selected text (review or cleanup) runs: a press of a live binding then goes to its
// action's start, and the cancel shortcut acts on the check. Kept by the selection-check actions.
bool selection_check_running();

} // namespace corvane
