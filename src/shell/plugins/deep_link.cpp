#include "shell/plugins/deep_link.h"

#include "shell/app.h"
#include "shell/page_policy.h"

namespace corvane::shell {

namespace {

bool is_link_of(const std::string& candidate, const std::vector<std::string>& schemes) {
    const std::string scheme = url_scheme(candidate);
    if (scheme.empty() || candidate.size() <= scheme.size() + 1) return false;
    for (const auto& s : schemes) {
        std::string lower;
        for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == scheme) return true;
    }
    return false;
}

} // namespace

std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (is_link_of(args[i], schemes)) links.push_back(args[i]);
    return links;
}

DeepLink::DeepLink(std::vector<std::string> schemes, std::vector<std::string> launch_links, SchemeRegisterFn register_fn)
    : schemes_(std::move(schemes)), register_(std::move(register_fn)), current_(std::move(launch_links)) {}

common::Result<std::vector<std::string>> DeepLink::get_current() const {
    std::lock_guard lock(mu_);
    return current_;
}

bool DeepLink::handle_cli_arguments(App& app, const std::vector<std::string>& args) {
    auto links = links_in(args, schemes_);
    if (links.empty()) return false;
    {
        std::lock_guard lock(mu_);
        current_ = links;
    }
    app.emit(kNewUrlEvent, common::ojson(links));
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
        app.manage(std::make_shared<DeepLink>(schemes, links_in(app.args(), schemes), register_));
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
