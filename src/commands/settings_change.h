#pragma once
// How a command changes stored settings: a read-modify-write of the whole record under the store's
// lock. Commands take it as an argument so tests can hand them a store of their own.
#include "settings/settings.h"

#include <functional>

namespace corvane::commands {

using SettingsChange = std::function<void(const std::function<void(AppSettings&)>&)>;
// On the process-wide store.
void change_stored_settings(const std::function<void(AppSettings&)>& change);

} // namespace corvane::commands
