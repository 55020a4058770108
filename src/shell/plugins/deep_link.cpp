#include "shell/plugins/deep_link.h"

#include "shell/app.h"
#include "shell/page_policy.h"

namespace corvane::shell {

std::optional<std::string> lone_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    const std::string& candidate = args[1];
    const std::string scheme = url_scheme(candidate);
    if (scheme.empty() || candidate.size() <= scheme.size() + 1) return std::nullopt;
    for (const auto& s : schemes) {
        std::string lower;
        for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == scheme) return candidate;
    }
    return std::nullopt;
}

DeepLink::DeepLink(std::vector<std::string> schemes, std::optional<std::string> launch_link, SchemeRegisterFn register_fn)
    : schemes_(std::move(schemes)), register_(std::move(register_fn)) {
    if (launch_link) current_.push_back(std::move(*launch_link));
}

common::Result<std::vector<std::string>> DeepLink::get_current() const {
    std::lock_guard lock(mu_);
    return current_;
}

bool DeepLink::handle_cli_arguments(App& app, const std::vector<std::string>& args) {
    auto link = lone_link(args, schemes_);
    if (!link) return false;
    {
        std::lock_guard lock(mu_);
        current_ = {*link};
    }
    app.emit(kNewUrlEvent, common::ojson::array({*link}));
    return true;
}

common::Status DeepLink::register_scheme(const std::string& scheme) const {
    if (!register_) return common::err("registering a link scheme is not available");
    return register_(scheme);
}

namespace {

class DeepLinkPlugin final : public Plugin {
public:
    explicit DeepLinkPlugin(SchemeRegisterFn fn) : register_(std::move(fn)) {}
    std::string_view name() const override { return "deep-link"; }
    common::Status initialize(App& app) override {
        const auto schemes = app.context().config.deep_link_schemes();
        app.manage(std::make_shared<DeepLink>(schemes, lone_link(app.args(), schemes), register_));
        return {};
    }

private:
    SchemeRegisterFn register_;
};

} // namespace

std::unique_ptr<Plugin> deep_link_plugin(SchemeRegisterFn register_fn) {
    return std::make_unique<DeepLinkPlugin>(std::move(register_fn));
}

} // namespace corvane::shell
