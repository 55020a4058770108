#include "app/delivery_startup.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/log.h"
#include "fields/typed_expander.h"
#include "app/phrase_startup.h"
#include "windows/overlay.h"
#include "platform/x11/desktop.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shortcut/chords.h"

namespace corvane {
namespace {

DeliveryEnv delivery_env(shell::App& app) {
    DeliveryEnv env;
    if (auto desktop = platform::x11::program_desktop()) env.desktop = std::move(*desktop);
    else common::log::warn(kLogTarget, "Text delivery has no desktop: {}", desktop.error());
    std::weak_ptr<shell::App> weak = app.weak_from_this();
    env.phrase_inserted = [weak](const std::vector<ExpansionSegment>& segments, const PhraseIndex& index) {
        if (auto app = weak.lock()) emit_phrase_inserted(*app, segments, index);
    };
    env.show_overlay_hint = [weak](std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms) {
        if (auto app = weak.lock()) show_overlay_hint(*app, key, count, ms);
    };
    // The program's own shortcuts leave the text alone.
    env.is_binding_chord = [](const ChordPress& p) {
        return is_binding_chord(BindingChord{p.ctrl, p.alt, p.shift, p.win, p.vk});
    };
    return env;
}

} // namespace

void start_text_delivery(shell::App& app) {
    auto delivery = std::make_shared<TextDelivery>(delivery_env(app));
    app.manage(delivery);
    // X11 asks no permission: the simulator is there from the start.
    if (auto st = ensure_keyboard_simulator(app); !st) common::log::warn(kLogTarget, "{}", st.error());
    auto controller = std::make_shared<TypedExpanderController>();
    app.manage(controller);
    if (get_settings().experimental_typed_expander) controller->start(app);
}

} // namespace corvane
