#include "shell/facility_commands.h"

#include "shell/app.h"
#include "shell/page_policy.h"

#include <fmt/core.h>

#include <array>
#include <functional>
#include <map>

namespace corvane::shell {
namespace {

using Reply = std::expected<common::ojson, std::string>;
// A command answers through the responder, now or once the user has decided.
using Facility = std::function<void(App&, const IpcRequest&)>;

const common::ojson* field(const common::ojson& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

// An optional text argument: its value, the fallback when absent, an error when not a text.
std::expected<std::string, std::string> text_arg(const common::ojson& args, std::string_view key,
                                                 std::string fallback = {}) {
    const auto* v = field(args, key);
    if (!v) return fallback;
    if (!v->is_string()) return std::unexpected(fmt::format("invalid {}: expected a string", key));
    return v->get<std::string>();
}

std::expected<bool, std::string> flag_arg(const common::ojson& args, std::string_view key) {
    const auto* v = field(args, key);
    if (!v) return false;
    if (!v->is_boolean()) return std::unexpected(fmt::format("invalid {}: expected a boolean", key));
    return v->get<bool>();
}

std::expected<AskDialog, std::string> ask_arg(const common::ojson& args) {
    AskDialog d;
    const auto* message = field(args, "message");
    if (!message || !message->is_string()) return std::unexpected(std::string("missing the message"));
    d.message = message->get<std::string>();
    auto title = text_arg(args, "title");
    auto kind = text_arg(args, "kind", "info");
    auto ok = text_arg(args, "okLabel", d.ok_label);
    auto cancel = text_arg(args, "cancelLabel", d.cancel_label);
    for (const auto* r : {&title, &kind, &ok, &cancel})
        if (!*r) return std::unexpected(r->error());
    static const std::map<std::string, AskDialog::Kind, std::less<>> kKinds{
        {"info", AskDialog::Kind::Info}, {"warning", AskDialog::Kind::Warning}, {"error", AskDialog::Kind::Error}};
    auto k = kKinds.find(*kind);
    if (k == kKinds.end()) return std::unexpected(fmt::format("invalid kind `{}`", *kind));
    d.title = std::move(*title);
    d.kind = k->second;
    d.ok_label = std::move(*ok);
    d.cancel_label = std::move(*cancel);
    return d;
}

std::expected<std::vector<FileDialogFilter>, std::string> filters_arg(const common::ojson& args) {
    std::vector<FileDialogFilter> out;
    const auto* list = field(args, "filters");
    if (!list) return out;
    if (!list->is_array()) return std::unexpected(std::string("invalid filters: expected a list"));
    for (const auto& f : *list) {
        const auto* name = field(f, "name");
        const auto* extensions = field(f, "extensions");
        if (!name || !name->is_string() || !extensions || !extensions->is_array())
            return std::unexpected(std::string("invalid filter: expected {name, extensions}"));
        FileDialogFilter filter{name->get<std::string>(), {}};
        for (const auto& e : *extensions) {
            if (!e.is_string()) return std::unexpected(std::string("invalid filter: extensions are strings"));
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

void answer(const IpcRequest& request, Reply reply) {
    if (reply) request.responder.ok(std::move(*reply));
    else request.responder.error(reply.error());
}

void dialog_ask(App& app, const IpcRequest& request) {
    auto dialog = ask_arg(request.args);
    if (!dialog) return answer(request, std::unexpected(dialog.error()));
    app.ask(request.window_label, std::move(*dialog), [responder = request.responder](common::Result<bool> r) {
        if (r) responder.ok(*r);
        else responder.error(r.error());
    });
}

void dialog_open(App& app, const IpcRequest& request) {
    auto title = text_arg(request.args, "title");
    auto filters = filters_arg(request.args);
    auto multiple = flag_arg(request.args, "multiple");
    auto directory = flag_arg(request.args, "directory");
    if (!title) return answer(request, std::unexpected(title.error()));
    if (!filters) return answer(request, std::unexpected(filters.error()));
    if (!multiple) return answer(request, std::unexpected(multiple.error()));
    if (!directory) return answer(request, std::unexpected(directory.error()));
    if (*multiple || *directory)
        return answer(request, std::unexpected(std::string("only one file can be chosen, not several or a folder")));
    app.pick_file(request.window_label, std::move(*title), std::move(*filters),
                  [responder = request.responder](common::Result<std::optional<std::filesystem::path>> r) {
                      if (!r) return responder.error(r.error());
                      responder.ok(*r ? common::ojson((*r)->string()) : common::ojson(nullptr));
                  });
}

void app_version(App& app, const IpcRequest& request) { answer(request, common::ojson(app.context().config.version)); }

void process_restart(App& app, const IpcRequest& request) {
    request.responder.ok(nullptr);
    // After the answer has gone out.
    app.post([self = app.shared_from_this()] { self->restart(); });
}

// The links the opener may open: those of the opener's scope (web, mail and telephone addresses),
// the scheme compared without regard to letter case.
bool openable_link(const App& app, std::string_view url) {
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return false;
    return app.context().authority.scope_allows("opener", scheme + std::string(url.substr(scheme.size())));
}

void opener_open_url(App& app, const IpcRequest& request) {
    const auto* url = field(request.args, "url");
    if (!url || !url->is_string()) return answer(request, std::unexpected(std::string("missing the url")));
    const std::string link = url->get<std::string>();
    if (field(request.args, "with"))
        return answer(request, std::unexpected(std::string("opening with a named program is not allowed")));
    if (!openable_link(app, link)) return answer(request, std::unexpected(fmt::format("Not allowed to open url {}", link)));
    auto st = app.open_url(link);
    answer(request, st ? Reply(common::ojson(nullptr)) : Reply(std::unexpected(st.error())));
}

const std::map<std::string_view, Facility>& facilities() {
    static const std::map<std::string_view, Facility> table{
        {"plugin:dialog|ask", &dialog_ask},
        {"plugin:dialog|open", &dialog_open},
        {"plugin:app|version", &app_version},
        {"plugin:process|restart", &process_restart},
        {"plugin:opener|open_url", &opener_open_url},
    };
    return table;
}

} // namespace

bool handle_facility_command(App& app, IpcRequest& request) {
    const auto& table = facilities();
    auto it = table.find(request.command);
    if (it == table.end()) return false;
    it->second(app, request);
    return true;
}

} // namespace corvane::shell
