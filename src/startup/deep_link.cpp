#include "startup/deep_link.h"

#include "brand/brand.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "platform/current_exe.h"
#include "platform/desktop_entry.h"
#include "platform/scheme_handler.h"
#include "shell/app.h"
#include "shell/plugins/deep_link.h"

#include <cstdlib>

namespace corvane {
namespace {
namespace fs = std::filesystem;

void hand_over(shell::App& app, const LinkHandler& take_link, const std::string& link) {
    if (!take_link) return;
    auto self = app.shared_from_this();
    common::task_pool().post([self, take_link, link] { take_link(*self, link); });
}

} // namespace

bool deep_link_registration_forced(const char* value) {
    if (!value) return false;
    const std::string_view v(value);
    return v == "1" || v == "true";
}

std::optional<std::string> stored_command_target(std::string_view stored_command) {
    return platform::exec_program(stored_command);
}

bool should_register_deep_link(const std::optional<std::string>& stored_command, std::string_view exe_text, bool force,
                               const std::function<bool(const fs::path&)>& exists) {
    if (!stored_command) return true;
    const auto target = stored_command_target(*stored_command);
    if (!target || target->empty()) return true;
    if (*target == exe_text) return false;
    if (force) return true;
    return !exists(fs::path(*target));
}

DeepLinkSystem real_deep_link_system() {
    DeepLinkSystem s;
    s.stored_command = [](const std::string& scheme) { return platform::scheme_handler_command(scheme); };
    s.current_exe = [] { return platform::current_exe(); };
    s.exists = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    };
    if (const char* v = std::getenv(kForceDeepLinkVariable)) s.force_value = std::string(v);
    return s;
}

void ensure_deep_link_registration(shell::App& app) { ensure_deep_link_registration(app, real_deep_link_system()); }

void ensure_deep_link_registration(shell::App& app, const DeepLinkSystem& system) {
    const std::string& scheme = brand().deep_link_scheme;
    const auto stored = system.stored_command ? system.stored_command(scheme) : std::nullopt;
    auto exe = system.current_exe ? system.current_exe() : common::Result<fs::path>(common::err("unknown"));
    if (!exe) {
        common::log::warn(kLogTarget, "deep link: cannot resolve the current exe: {}", exe.error());
        return;
    }
    const bool force = deep_link_registration_forced(system.force_value ? system.force_value->c_str() : nullptr);
    if (!should_register_deep_link(stored, exe->string(), force, system.exists)) return;
    auto facility = app.state<shell::DeepLink>();
    if (auto st = facility->register_scheme(scheme); !st) {
        common::log::warn(kLogTarget, "deep link: could not register {}://: {}", scheme, st.error());
        return;
    }
    common::log::info(kLogTarget, "deep link: registered {}:// for this copy of {}", scheme, brand().name);
}

void listen_for_deep_links(shell::App& app, LinkHandler take_link) {
    auto facility = app.state<shell::DeepLink>();
    std::weak_ptr<shell::App> weak = app.shared_from_this();
    app.listen(std::string(shell::kNewUrlEvent), [weak, take_link](const common::ojson& payload) {
        auto a = weak.lock();
        if (!a || !payload.is_array()) return;
        for (const auto& url : payload)
            if (!url.is_string()) return;
        for (const auto& url : payload) hand_over(*a, take_link, url.get<std::string>());
    });
    auto current = facility->get_current();
    if (!current) {
        common::log::warn(kLogTarget, "deep link: could not read the launch URL: {}", current.error());
        return;
    }
    for (const auto& link : *current) hand_over(app, take_link, link);
}

} // namespace corvane
