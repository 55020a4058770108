#include "commands/delivery.h"

#include "clipboard/clipboard.h"
#include "clipboard/text_delivery.h"
#include "common/log.h"
#include "corvane/typed_expander.h"
#include "shell/app.h"

#include <fmt/core.h>

namespace corvane::commands {
namespace {
static constexpr std::string_view kLogTarget = "corvane_app_lib::commands";
}

common::Status initialize_keysim(shell::App& app) {
    if (app.try_state<KeyboardSimulatorState>()) {
        common::log::debug(kLogTarget, "Keyboard simulator already initialized");
        return {};
    }
    auto refuse = [](std::string why) -> common::Status {
        common::log::warn(kLogTarget, "{}", why);
        return common::err(std::move(why));
    };
    auto delivery = try_text_delivery(app);
    if (!delivery || !delivery->desktop().make_key_sim) return refuse("No keyboard simulator on this desktop");
    auto sim = delivery->desktop().make_key_sim();
    if (!sim) return refuse(fmt::format("Failed to create the keyboard simulator: {}", sim.error()));
    // A simulator registered meanwhile by another caller stays; this one is dropped.
    if (app.manage(std::make_shared<KeyboardSimulatorState>(std::move(*sim))))
        common::log::info(kLogTarget, "Keyboard simulator initialized after permission grant");
    return {};
}

common::Status change_typed_expander_setting(shell::App& app, bool enabled) {
    return corvane::change_typed_expander_setting(app, enabled);
}

std::vector<std::string> get_available_typing_tools() { return {"auto"}; }

} // namespace corvane::commands
