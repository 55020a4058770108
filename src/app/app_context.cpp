#include "app/app_context.h"

#include "brand/brand.h"
#include "settings/settings.h"

#include <initializer_list>
#include <stdexcept>

// The built web pages (generated/ui_asset_table.cpp).
extern const corvane::shell::EmbeddedAsset ui_assets[];

namespace corvane {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kRecording = "recording_overlay";
constexpr std::string_view kReview = "review_overlay";

// The key that would verify signed update artefacts (the base64 text of a minisign public key
// file). This build fetches no updates; the key stays with the updater's configuration.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEUyMUE3REZFQjcyMUI0MjEKUldRaHRDRzMvbjBhNGk4bCt6WXc5WDhpRk"
    "5ZWUhkaE5reEhzTEtFVnlEeHVQUU9jaXpDRE5MRzAK";

// The shell commands the pages call and the windows whose pages call them. Nothing else of the
// shell is reachable from a page: no file system, store, global shortcuts, autostart, clipboard,
// process exit, operating-system queries (the bridge brings locale and platform), window creation
// or closing (closing a window hides it), and no event sent to one window only. The main window's
// page alone asks, picks files, reads the version, restarts, opens links, asks the updater and
// works its frame (maximize, minimize, sizes, modes); the recording overlay sends events, hides
// itself and says where its card is; the review card follows its content's height, says where it
// draws (its round corners) and is dragged by its header.
struct ShellGrant {
    std::string_view command;
    std::initializer_list<std::string_view> windows;
};
const ShellGrant kShellGrants[] = {
    {"plugin:app|version", {kMain}},
    {"plugin:dialog|ask", {kMain}},
    {"plugin:dialog|open", {kMain}},
    {"plugin:event|emit", {kRecording}},
    {"plugin:opener|open_url", {kMain}},
    {"plugin:process|restart", {kMain}},
    {"plugin:updater|check", {kMain}},
    {"plugin:updater|download_and_install", {kMain}},
    {"plugin:window|hide", {kMain, kRecording}},
    {"plugin:window|is_maximized", {kMain}},
    {"plugin:window|minimize", {kMain}},
    {"plugin:window|set_always_on_top", {kMain}},
    {"plugin:window|set_drawn_area", {kRecording, kReview}},
    {"plugin:window|set_min_size", {kMain}},
    {"plugin:window|set_resizable", {kMain}},
    {"plugin:window|set_size", {kMain, kReview}},
    {"plugin:window|start_dragging", {kMain, kReview}},
    {"plugin:window|toggle_maximize", {kMain}},
};

// Links the opener may hand to the user's own programs.
constexpr std::string_view kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The icon: a dark square with transparent corners, two white brackets around white bars and one
// indigo bar.
constexpr std::string_view kIconRows[16] = {
    ".dddddddddddddd.", //
    "dddddddddddddddd", //
    "ddwwddddddddwwdd", //
    "ddwddddddddddwdd", //
    "ddwddddadddddwdd", //
    "ddwddddadwdddwdd", //
    "ddwddwdadwdddwdd", //
    "ddwddwdadwdwdwdd", //
    "ddwddwdadwdwdwdd", //
    "ddwddwdadwdddwdd", //
    "ddwddddadwdddwdd", //
    "ddwddddadddddwdd", //
    "ddwddddddddddwdd", //
    "ddwwddddddddwwdd", //
    "dddddddddddddddd", //
    ".dddddddddddddd.", //
};

constexpr std::array<std::uint8_t, 1024> make_icon() {
    std::array<std::uint8_t, 1024> px{};
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (kIconRows[y][x]) {
            case 'w': r = g = b = 255; break;
            case 'a': r = 129, g = 140, b = 248; break;
            case '.': a = 0; break;
            default: r = 32, g = 36, b = 41; break;
            }
            const std::size_t i = (y * 16 + x) * 4;
            px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
        }
    return px;
}
constexpr std::array<std::uint8_t, 1024> kIcon = make_icon();

common::ojson plugin_configuration(const Brand& b) {
    common::ojson deep_link = common::ojson::object();
    deep_link["desktop"]["schemes"] = common::ojson::array({b.deep_link_scheme});
    common::ojson updater = common::ojson::object();
    updater["endpoints"] = common::ojson::array({b.urls.updater_manifest});
    updater["pubkey"] = kUpdaterPublicKey;
    updater["windows"]["installMode"] = "passive";
    common::ojson plugins = common::ojson::object();
    plugins["deep-link"] = std::move(deep_link);
    plugins["updater"] = std::move(updater);
    return plugins;
}

} // namespace

std::shared_ptr<const shell::AssetProvider> embedded_assets() {
    return std::make_shared<const shell::AssetProvider>(ui_assets);
}

shell::AccessAuthority app_access_authority() {
    shell::AccessAuthority a;
    for (const auto& g : kShellGrants) {
        shell::CommandGrant grant;
        for (auto w : g.windows) grant.windows.emplace_back(w);
        a.allowed[std::string(g.command)].push_back(std::move(grant));
    }
    shell::PluginScope opener;
    for (auto url : kOpenerUrls) opener.allow.push_back({"url", std::string(url)});
    a.plugin_scopes["opener"] = std::move(opener);
    return a;
}

const std::array<std::uint8_t, 1024>& default_window_icon_rgba() { return kIcon; }

shell::Context build_app_context(std::shared_ptr<const shell::AssetProvider> assets) {
    const auto& b = brand();
    shell::Context c;
    c.config.product_name = b.name;
    c.config.main_binary_name = b.binary_name;
    c.config.version = std::string(kAppVersion);
    c.config.identifier = b.identifier;
    c.config.plugins = plugin_configuration(b);
    auto version = shell::SemVer::parse(kAppVersion);
    if (!version) throw std::runtime_error(version.error());
    c.package = shell::PackageInfo{b.name, *version, b.publisher, "Corvane", "corvane"};
    c.default_window_icon = shell::Icon{kIcon, 16, 16};
    c.authority = app_access_authority();
    c.assets = std::move(assets);
    return c;
}

} // namespace corvane
