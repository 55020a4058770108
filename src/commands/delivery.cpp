#include "commands/delivery.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/log.h"
#include "fields/typed_expander.h"
#include "shell/app.h"

namespace corvane::commands {
namespace {
}

common::Status initialize_keysim(shell::App& app) {
    if (app.try_state<KeyboardSimulatorState>()) {
        common::log::debug(kLogTarget, "Keyboard simulator already initialized");
        return {};
    }
    if (auto st = ensure_keyboard_simulator(app); !st) {
        common::log::warn(kLogTarget, "{}", st.error());
        return st;
    }
    common::log::info(kLogTarget, "Keyboard simulator initialized after permission grant");
    return {};
}

common::Status change_typed_expander_setting(shell::App& app, bool enabled) {
    return corvane::change_typed_expander_setting(app, enabled);
}

std::vector<std::string> get_available_typing_tools() { return {"auto"}; }

} // namespace corvane::commands
