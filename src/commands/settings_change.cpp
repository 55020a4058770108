#include "commands/settings_change.h"

namespace corvane::commands {

void change_stored_settings(const std::function<void(AppSettings&)>& change) { (void)update_settings(change); }

} // namespace corvane::commands
