#include "shell/plugins/opener.h"

#include "common/log.h"
#include "shell/app.h"

namespace corvane::shell {
namespace {
class OpenerPlugin final : public Plugin {
public:
    explicit OpenerPlugin(UrlOpenFn open) : open_(std::move(open)) {}
    std::string_view name() const override { return "opener"; }
    common::Status initialize(App& app) override {
        auto open = open_;
        app.set_url_opener([open](const std::string& url) -> common::Status {
            auto st = open ? open(url) : common::err("no opener");
            if (!st) common::log::warn(kLogTarget, "could not open a link: {}", st.error());
            return st;
        });
        return {};
    }

private:
    UrlOpenFn open_;
};

} // namespace

std::unique_ptr<Plugin> opener_plugin(UrlOpenFn open) { return std::make_unique<OpenerPlugin>(std::move(open)); }

} // namespace corvane::shell
