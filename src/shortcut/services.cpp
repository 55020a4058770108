#include "shortcut/services.h"

#include "platform/x11/hotkey_listener.h"
#include "platform/x11/key_grabs.h"
#include "platform/x11/session.h"
#include "shell/app.h"
#include "shortcut/cancel_shortcut.h"

namespace corvane {

std::shared_ptr<ShortcutServices> complete_services(std::shared_ptr<ShortcutServices> services, const std::string& reason) {
    if (!services->global)
        services->global = std::make_shared<platform::GlobalShortcutFacility>(platform::unavailable_key_grabber(reason));
    if (!services->create_hook_listener)
        services->create_hook_listener = [reason](platform::HotkeyWake) -> common::Result<std::unique_ptr<platform::HotkeyListener>> {
            return common::err(reason);
        };
    if (!services->create_key_listener)
        services->create_key_listener = [reason]() -> common::Result<std::unique_ptr<platform::RawKeyListener>> {
            return common::err(reason);
        };
    if (!services->clock) services->clock = common::real_clock();
    if (!services->cancel_queues) services->cancel_queues = std::make_shared<CancelShortcutQueues>();
    return services;
}

std::shared_ptr<ShortcutServices> shortcut_services(shell::App& app) {
    if (auto s = app.try_state<ShortcutServices>()) return s;
    static const auto none = complete_services(std::make_shared<ShortcutServices>(), "shortcuts are not available in this run");
    return none;
}

std::shared_ptr<ShortcutServices> x11_shortcut_services() {
    auto display = platform::x11::program_display();
    auto raw = platform::x11::program_raw_input();
    if (!display || !raw)
        return complete_services(std::make_shared<ShortcutServices>(), display ? raw.error() : display.error());
    return x11_shortcut_services(*display, *raw);
}

std::shared_ptr<ShortcutServices> x11_shortcut_services(std::shared_ptr<platform::x11::X11Display> display,
                                                        std::shared_ptr<platform::x11::RawInputSource> raw) {
    auto services = std::make_shared<ShortcutServices>();
    auto grabs = platform::x11::KeyGrabs::create(display, raw);
    std::shared_ptr<platform::KeyGrabber> grabber =
        grabs ? std::shared_ptr<platform::KeyGrabber>(*grabs) : platform::unavailable_key_grabber(grabs.error());
    services->global = std::make_shared<platform::GlobalShortcutFacility>(grabber);
    services->create_hook_listener = [raw, grabber](platform::HotkeyWake wake) {
        return platform::x11::create_hotkey_listener(raw, grabber, std::move(wake));
    };
    services->create_key_listener = [raw] { return platform::x11::create_raw_key_listener(raw); };
    return complete_services(services);
}

} // namespace corvane
