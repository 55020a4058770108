#include "lib/app_context.h"

#include "brand.h"
#include "settings/settings.h"

extern const corvane::shell::EmbeddedAsset placeholder_ui_assets[];

namespace corvane {
std::shared_ptr<const shell::AssetProvider> embedded_assets() {
    return std::make_shared<const shell::AssetProvider>(placeholder_ui_assets);
}

shell::Context build_app_context(std::shared_ptr<const shell::AssetProvider> assets) {
    const auto& b = brand();
    shell::Context c;
    c.config.product_name = b.name;
    c.config.main_binary_name = b.binary_name;
    c.config.version = std::string(kAppVersion);
    c.config.identifier = b.identifier;
    c.config.deep_link_schemes = {b.deep_link_scheme};
    c.config.updater_endpoints = {b.urls.updater_manifest};
    c.assets = std::move(assets);
    return c;
}

} // namespace corvane
