// The application context the shell starts from: identity and versions, the plugin configuration,
// the window icon, and the access authority over the shell's own commands as the bridge applies it
// to calls from each window.
#include "lib/app_context.h"
#include "shell/backends/gtk/bridge_scripts.h"
#include "shell/backends/headless/headless_backend.h"
#include "shell/plugins/updater.h"
#include "shell/window.h"
#include "support/headless_app.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <set>

namespace {

using namespace corvane;
using common::ojson;

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    out.resize(n < 0 ? 0 : std::size_t(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

TEST(app_context, IdentityVersionsAndPluginConfiguration) {
    const auto c = build_app_context(embedded_assets());
    EXPECT_EQ(c.config.product_name, "Vemtra");
    EXPECT_EQ(c.config.main_binary_name, "vemtra");
    EXPECT_EQ(c.config.identifier, "com.vemtra.app");
    EXPECT_EQ(c.config.version, "0.9.3");
    EXPECT_EQ(c.package.version, (shell::SemVer{0, 9, 3, "", ""}));
    EXPECT_EQ(c.package.version.to_string(), c.config.version);
    EXPECT_EQ(c.package.name, "Vemtra");
    EXPECT_EQ(c.package.description, "Corvane");
    EXPECT_EQ(c.package.package_name, "corvane");
    EXPECT_FALSE(c.package.authors.empty());

    std::vector<std::string> plugins;
    for (const auto& [name, value] : c.config.plugins.items()) plugins.push_back(name);
    EXPECT_EQ(plugins, (std::vector<std::string>{"deep-link", "updater"}));
    EXPECT_EQ(c.config.deep_link_schemes(), std::vector<std::string>{"vemtra"});
    const auto& updater = c.config.plugins["updater"];
    EXPECT_EQ(updater["endpoints"], ojson::array({"https://dl.vemtra.app/updates/vemtra/latest.json"}));
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
    const auto key = updater["pubkey"].get<std::string>();
    EXPECT_EQ(key.size(), 152u);
    const auto key_file = base64_decode(key);
    EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key")) << key_file;
    const auto key_line = key_file.substr(key_file.find('\n') + 1);
    EXPECT_TRUE(key_line.starts_with("RW")) << "an Ed25519 minisign key";
    EXPECT_EQ(key_line.size(), 57u);
    EXPECT_NE(c.assets, nullptr);
}

TEST(app_context, WindowIcon) {
    const auto c = build_app_context(embedded_assets());
    const auto& icon = c.default_window_icon;
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    ASSERT_EQ(icon.rgba.size(), 1024u);
    EXPECT_EQ(icon.rgba.data(), default_window_icon_rgba().data()) << "referenced, not copied";
    auto pixel = [&](int x, int y) {
        const auto* p = &icon.rgba[std::size_t(y * 16 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    EXPECT_EQ(pixel(1, 1), (std::array<int, 4>{32, 36, 41, 255}));
    std::set<std::array<int, 4>> colours;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) colours.insert(pixel(x, y));
    EXPECT_TRUE(colours.contains({255, 255, 255, 255})) << "the white mark";
    EXPECT_TRUE(colours.contains({129, 140, 248, 255})) << "the indigo accent";
    EXPECT_EQ(colours.size(), 4u);
}

TEST(app_context, VersionsParse) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {{"0.9.3", true},  {"1.20.300-beta.1+linux", true}, {"1.2", false}, {"01.2.3", false},
                        {"1.2.x", false}, {"", false},                     {"1.2.3.4", false}};
    for (const auto& row : rows) {
        const auto v = shell::SemVer::parse(row.text);
        EXPECT_EQ(v.has_value(), row.ok) << row.text;
        if (v) EXPECT_EQ(v->to_string(), row.text);
    }
}

// ---- the access authority -----------------------------------------------------------------------

constexpr const char* kLabels[] = {"main", "recording_overlay", "review_overlay", "Main", "settings"};

class app_context_acl : public ::testing::Test {
protected:
    test_support::HeadlessApp host{[](shell::AppBuilder& b) {
        b.plugin(shell::updater_plugin());
        b.invoke_handler([](shell::App&, shell::IpcRequest& r) {
            if (r.command != "own_command") return false;
            r.responder.ok("ran");
            return true;
        });
    }};
    void SetUp() override {
        host.on_main([&] {
            for (const char* label : kLabels) {
                shell::WindowConfig c;
                c.label = label;
                c.visible = false;
                ASSERT_TRUE(host.app().create_window(c));
            }
        });
    }
    ojson call(const std::string& label, const std::string& command) {
        return host.driver().invoke_and_wait(label, command, ojson::object());
    }
    static ojson refused(const std::string& command) {
        return ojson{{"status", "error"}, {"error", "Command " + command + " not allowed by ACL"}};
    }
};

TEST_F(app_context_acl, GrantedCommandsRunFromTheirWindowsOnly) {
    const ojson no_channel = {{"status", "error"}, {"error", std::string(shell::kNoUpdateChannel)}};
    for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install"})
        for (const char* label : kLabels)
            EXPECT_EQ(call(label, command), std::string(label) == "main" ? no_channel : refused(command))
                << label << " " << command;
}

TEST_F(app_context_acl, CommandsNoWindowIsGranted) {
    const char* commands[] = {
        "plugin:autostart|enable",      "plugin:autostart|is_enabled",    "plugin:fs|read_text_file",
        "plugin:fs|write_text_file",    "plugin:fs|write_file",           "plugin:fs|mkdir",
        "plugin:fs|remove",             "plugin:store|get",               "plugin:store|set",
        "plugin:global-shortcut|register", "plugin:global-shortcut|register_all", "plugin:process|exit",
        "plugin:clipboard-manager|write_text", "plugin:deep-link|get_current", "plugin:log|log",
        "plugin:os|locale",             "plugin:os|platform",             "plugin:window|show",
        "plugin:window|close",          "plugin:window|create",           "plugin:window|center",
        "plugin:window|set_position",   "plugin:opener|open_path",        "plugin:updater|install",
        "plugin:updater|download",
        "plugin:macos-permissions|check_microphone_permission", "plugin:menu|new", "plugin:tray|new",
        "plugin:updater",               "plugin:|check",
    };
    for (const char* command : commands)
        for (const char* label : kLabels) EXPECT_EQ(call(label, command), refused(command)) << label << " " << command;
}

TEST_F(app_context_acl, OwnCommandsAreNotTheAuthoritysConcern) {
    for (const char* label : kLabels) EXPECT_EQ(call(label, "own_command"), (ojson{{"status", "ok"}, {"data", "ran"}}));
}

TEST(app_context_scopes, OpenerLinks) {
    const auto a = app_access_authority();
    for (const char* link : {"https://vemtra.app/help", "http://example.com", "mailto:support@vemtra.app", "tel:+441234"})
        EXPECT_TRUE(a.scope_allows("opener", link)) << link;
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "/home/u/x", "vemtra://x", ""})
        EXPECT_FALSE(a.scope_allows("opener", link)) << link;
    EXPECT_FALSE(a.scope_allows("fs", "/home/u/.local/share/com.vemtra.app/history.db")) << "no file-system scope";
    EXPECT_FALSE(a.checks_app_commands);
    EXPECT_TRUE(a.denied.empty());
}

// Every shell command a built page (or the bridge's own script) names is in the table, and once
// the program's pages are built, every command in the table is one that a page names.
TEST(app_context_scopes, PageCommandsEqualTheTable) {
    const auto assets = embedded_assets();
    const std::regex name(R"(plugin:[a-z-]+\|[a-z_]+)");
    std::set<std::string> named;
    const auto collect = [&](const std::string& text) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
            named.insert(it->str());
    };
    collect(std::string(shell::bridge::kPageApi));
    for (const auto& path : assets->paths())
        if (const auto asset = assets->get(path)) collect(std::string(asset->bytes));
    std::set<std::string> table;
    for (const auto& [command, grants] : app_access_authority().allowed) table.insert(command);
    for (const auto& n : named) EXPECT_TRUE(table.contains(n)) << n << " is called by a page but granted to none";
    // The main window's pages are built once they call its own facilities: the version (About) and
    // the file chooser (the phrase-pack import, the last of them).
    const bool pages_built = named.contains("plugin:app|version") && named.contains("plugin:dialog|open");
    if (pages_built) EXPECT_EQ(named, table) << "the table grants commands no page calls";
}

} // namespace
