#pragma once
// The action table: every key binding that does something is backed by one action object, looked
// up by binding id (byte for byte). The two transcribe actions are run by the transcription
// coordinator; the others by the shortcut dispatch on the back end's thread. The table is built
// once per application, before any shortcut can fire, and only read afterwards; its actions hold
// the application weakly (they do nothing once it is gone).
#include "transcription_coordinator/shortcut_action.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace shell {
class App;
}
} // namespace corvane

namespace corvane::actions {

class ActionMap {
public:
    // The nine entries: transcribe, transcribe_with_post_process, cancel, test, cleanup_selection,
    // review_selection, next_field, previous_field, clear_fields.
    static std::shared_ptr<const ActionMap> build(std::weak_ptr<shell::App> app);

    std::shared_ptr<ShortcutAction> find(std::string_view binding_id) const;
    std::vector<std::string> ids() const;

private:
    std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>> actions_;
};

// The application's table, built and registered on first use; null when the application is gone.
std::shared_ptr<const ActionMap> action_map(shell::App& app);
// Lookups in the application's table (what the coordinator and the shortcut dispatch use).
ActionLookup action_lookup(std::weak_ptr<shell::App> app);

} // namespace corvane::actions
