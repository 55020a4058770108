#include "shell/page_commands.h"

#include "shell/app.h"
#include "shell/window.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>

namespace corvane::shell {
namespace {

constexpr std::string_view kEventPrefix = "plugin:event|";
constexpr std::string_view kWindowPrefix = "plugin:window|";
// Larger than any desktop; a size beyond it is a mistake of the page.
constexpr double kMaxExtent = 100000;

using Answer = std::expected<common::ojson, std::string>;

const common::ojson* field(const common::ojson& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> event_name_arg(const common::ojson& args) {
    const auto* v = field(args, "event");
    if (!v || !v->is_string()) return std::unexpected(std::string("missing the event name"));
    auto name = v->get<std::string>();
    if (!is_valid_event_name(name)) return std::unexpected(fmt::format("invalid event name `{}`", name));
    return name;
}

common::ojson payload_arg(const common::ojson& args) {
    const auto* v = field(args, "payload");
    return v ? *v : common::ojson(nullptr);
}

// A number from `least` to the largest extent.
std::expected<double, std::string> number_arg(const common::ojson& args, std::string_view key, double least) {
    const auto* v = field(args, key);
    if (!v || !v->is_number()) return std::unexpected(fmt::format("missing the {}", key));
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < least || d > kMaxExtent) return std::unexpected(fmt::format("invalid {} {}", key, d));
    return d;
}

// A width or a height: at least one pixel.
std::expected<double, std::string> extent_arg(const common::ojson& args, std::string_view key) {
    return number_arg(args, key, 1);
}

std::expected<LogicalSize, std::string> size_arg(const common::ojson& args) {
    auto w = extent_arg(args, "width");
    if (!w) return std::unexpected(w.error());
    auto h = extent_arg(args, "height");
    if (!h) return std::unexpected(h.error());
    return LogicalSize{*w, *h};
}

// A coordinate or a corner's radius: from 0.
std::expected<double, std::string> offset_arg(const common::ojson& args, std::string_view key) {
    return number_arg(args, key, 0);
}

// {x, y, width, height, radius}; no width and no height: none (the whole window).
std::expected<std::optional<DrawnArea>, std::string> drawn_area_arg(const common::ojson& args) {
    if (!field(args, "width") && !field(args, "height")) return std::optional<DrawnArea>{};
    auto size = size_arg(args);
    if (!size) return std::unexpected(size.error());
    auto x = offset_arg(args, "x");
    auto y = offset_arg(args, "y");
    auto radius = offset_arg(args, "radius");
    for (const auto* r : {&x, &y, &radius})
        if (!*r) return std::unexpected(r->error());
    // A radius beyond half the shorter side rounds the whole side.
    const double most = std::min(size->width, size->height) / 2;
    return std::optional<DrawnArea>{DrawnArea{*x, *y, size->width, size->height, std::min(*radius, most)}};
}

std::expected<bool, std::string> flag_arg(const common::ojson& args) {
    const auto* v = field(args, "value");
    if (!v || !v->is_boolean()) return std::unexpected(std::string("missing the value"));
    return v->get<bool>();
}

Answer done(const common::Status& st) {
    if (!st) return std::unexpected(st.error());
    return common::ojson(nullptr);
}

Answer event_command(App& app, std::string_view op, const common::ojson& args) {
    auto name = event_name_arg(args);
    if (!name) return std::unexpected(name.error());
    if (op == "emit") {
        app.emit(*name, payload_arg(args));
        return common::ojson(nullptr);
    }
    if (op == "emit_to") {
        const auto* label = field(args, "label");
        if (!label || !label->is_string()) return std::unexpected(std::string("missing the window label"));
        app.emit_to(label->get<std::string>(), *name, payload_arg(args));
        return common::ojson(nullptr);
    }
    return std::unexpected(fmt::format("unknown event command `{}`", op));
}

using WindowOp = std::function<Answer(Window&, const common::ojson&)>;

const std::map<std::string_view, WindowOp>& window_ops() {
    static const std::map<std::string_view, WindowOp> ops{
        {"hide", [](Window& w, const common::ojson&) { return done(w.hide()); }},
        {"minimize", [](Window& w, const common::ojson&) { return done(w.minimize()); }},
        {"toggle_maximize", [](Window& w, const common::ojson&) { return done(w.toggle_maximize()); }},
        {"start_dragging", [](Window& w, const common::ojson&) { return done(w.start_dragging()); }},
        {"is_maximized",
         [](Window& w, const common::ojson&) -> Answer {
             auto r = w.is_maximized();
             if (!r) return std::unexpected(r.error());
             return common::ojson(*r);
         }},
        {"set_size",
         [](Window& w, const common::ojson& a) -> Answer {
             auto size = size_arg(a);
             if (!size) return std::unexpected(size.error());
             return done(w.set_size(*size));
         }},
        {"set_min_size",
         [](Window& w, const common::ojson& a) -> Answer {
             if (!field(a, "width") && !field(a, "height")) return done(w.set_min_size(std::nullopt));
             auto size = size_arg(a);
             if (!size) return std::unexpected(size.error());
             return done(w.set_min_size(*size));
         }},
        {"set_drawn_area",
         [](Window& w, const common::ojson& a) -> Answer {
             auto area = drawn_area_arg(a);
             if (!area) return std::unexpected(area.error());
             auto cut = w.set_drawn_area(*area);
             if (!cut) return std::unexpected(cut.error());
             return common::ojson(*cut);
         }},
        {"set_resizable",
         [](Window& w, const common::ojson& a) -> Answer {
             auto on = flag_arg(a);
             if (!on) return std::unexpected(on.error());
             return done(w.set_resizable(*on));
         }},
        {"set_always_on_top",
         [](Window& w, const common::ojson& a) -> Answer {
             auto on = flag_arg(a);
             if (!on) return std::unexpected(on.error());
             return done(w.set_always_on_top(*on));
         }},
    };
    return ops;
}

Answer window_command(App& app, const std::string& label, std::string_view op, const common::ojson& args) {
    const auto& ops = window_ops();
    auto it = ops.find(op);
    if (it == ops.end()) return std::unexpected(fmt::format("unknown window command `{}`", op));
    auto window = app.get_window(label);
    if (!window) return std::unexpected(std::string("the window no longer exists"));
    return it->second(*window, args);
}

} // namespace

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

bool handle_page_command(App& app, IpcRequest& request) {
    const std::string_view command = request.command;
    Answer answer;
    if (command.starts_with(kEventPrefix)) {
        answer = event_command(app, command.substr(kEventPrefix.size()), request.args);
    } else if (command.starts_with(kWindowPrefix)) {
        answer = window_command(app, request.window_label, command.substr(kWindowPrefix.size()), request.args);
    } else {
        return false;
    }
    if (answer) request.responder.ok(std::move(*answer));
    else request.responder.error(answer.error());
    return true;
}

} // namespace corvane::shell
