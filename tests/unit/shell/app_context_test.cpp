// The application context the shell starts from: identity and versions, the plugin configuration,
// the window icon, and the access authority over the shell's own commands as the bridge applies it
// to calls from each window.
#include "app/app_context.h"
#include "shell/backends/headless/headless_backend.h"
#include "shell/plugins/updater.h"
#include "shell/window.h"
#include "support/headless_app.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <map>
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
        if (v) { EXPECT_EQ(v->to_string(), row.text); }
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
    ojson call(const std::string& label, const std::string& command, ojson args = ojson::object()) {
        return host.driver().invoke_and_wait(label, command, std::move(args));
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
        "plugin:updater|download",      "plugin:event|emit_to",           "plugin:event|listen",
        "plugin:macos-permissions|check_microphone_permission", "plugin:menu|new", "plugin:tray|new",
        "plugin:updater",               "plugin:|check",
    };
    for (const char* command : commands)
        for (const char* label : kLabels) EXPECT_EQ(call(label, command), refused(command)) << label << " " << command;
}

// Events and the window's own operations run from the windows whose pages call them; any other
// window is refused before the command reads its arguments.
TEST_F(app_context_acl, EventAndOwnWindowCommandsRunFromTheWindowsThatCallThem) {
    struct Row {
        const char* command;
        ojson args;
        std::set<std::string> windows;
    };
    const Row rows[] = {
        {"plugin:event|emit", {{"event", "open-section"}, {"payload", "general"}}, {"recording_overlay"}},
        {"plugin:window|hide", ojson::object(), {"main", "recording_overlay"}},
        {"plugin:window|set_drawn_area", {{"x", 28}, {"y", 12}, {"width", 216}, {"height", 44}, {"radius", 12}},
         {"recording_overlay", "review_overlay"}},
        {"plugin:window|set_size", {{"width", 420}, {"height", 200}}, {"main", "review_overlay"}},
        {"plugin:window|start_dragging", ojson::object(), {"main", "review_overlay"}},
        {"plugin:window|set_min_size", {{"width", 300}, {"height", 40}}, {"main"}},
        {"plugin:window|set_resizable", {{"value", false}}, {"main"}},
        {"plugin:window|set_always_on_top", {{"value", true}}, {"main"}},
        {"plugin:window|is_maximized", ojson::object(), {"main"}},
        {"plugin:window|minimize", ojson::object(), {"main"}},
        {"plugin:window|toggle_maximize", ojson::object(), {"main"}},
    };
    for (const auto& row : rows)
        for (const char* label : kLabels) {
            const auto answer = call(label, row.command, row.args);
            if (row.windows.contains(label))
                EXPECT_EQ(answer["status"], "ok") << label << " " << row.command << " " << answer.dump();
            else
                EXPECT_EQ(answer, refused(row.command)) << label << " " << row.command;
        }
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

// The windows and the pages the program opens in them.
struct WindowPage {
    std::string label;
    std::string page;
};
const WindowPage kWindowPages[] = {
    {"main", "/index.html"},
    {"recording_overlay", "/src/overlay/index.html"},
    {"review_overlay", "/src/overlay/review/index.html"},
};

// The text of a window's page and of every script it loads: the page's scripts and preloads, and
// what those import in turn.
std::string page_with_its_scripts(const shell::AssetProvider& assets, const std::string& page) {
    const std::regex loaded(R"re((?:src|href)="(/assets/[^"]+\.js)")re");
    const std::regex imported(R"re((?:from|import\()\s*"\./([^"]+\.js)")re");
    std::string text;
    std::set<std::string> seen;
    std::vector<std::string> pending{page};
    while (!pending.empty()) {
        const auto path = pending.back();
        pending.pop_back();
        if (!seen.insert(path).second) continue;
        const auto asset = assets.get(path);
        if (!asset) {
            ADD_FAILURE() << path << " is loaded by " << page << " but not built";
            continue;
        }
        const std::string body(asset->bytes);
        const auto folder = path.substr(0, path.rfind('/') + 1);
        for (auto it = std::sregex_iterator(body.begin(), body.end(), loaded); it != std::sregex_iterator(); ++it)
            pending.push_back((*it)[1].str());
        for (auto it = std::sregex_iterator(body.begin(), body.end(), imported); it != std::sregex_iterator(); ++it)
            pending.push_back(folder + (*it)[1].str());
        text += body;
    }
    return text;
}

std::set<std::string> shell_commands_named(const std::string& text) {
    static const std::regex name(R"(plugin:[a-z-]+\|[a-z_]+)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    return named;
}

// Each window's page, with the scripts it loads, names only shell commands granted to that window
// (the bridge's own script offers more; a page's call of those is refused). Once the program's
// pages are built, each window is granted exactly the commands its page names.
TEST(app_context_scopes, PageCommandsEqualTheTable) {
    const auto assets = embedded_assets();
    std::map<std::string, std::set<std::string>> granted;
    for (const auto& [command, grants] : app_access_authority().allowed)
        for (const auto& grant : grants)
            for (const auto& window : grant.windows) granted[window].insert(command);
    std::map<std::string, std::set<std::string>> named;
    for (const auto& [label, page] : kWindowPages) named[label] = shell_commands_named(page_with_its_scripts(*assets, page));
    for (const auto& [label, page] : kWindowPages)
        for (const auto& n : named[label])
            EXPECT_TRUE(granted[label].contains(n)) << n << " is called by the " << label << " page but not granted to it";
    // The main window's pages are built once they call its own facilities: the version (About) and
    // the file chooser (the phrase-pack import, the last of them).
    const bool pages_built = named["main"].contains("plugin:app|version") && named["main"].contains("plugin:dialog|open");
    if (!pages_built) return;
    for (const auto& [label, page] : kWindowPages)
        EXPECT_EQ(named[label], granted[label]) << "the table grants the " << label << " window commands its page does not call";
    std::set<std::string> windows;
    for (const auto& [window, commands] : granted) windows.insert(window);
    EXPECT_EQ(windows, (std::set<std::string>{"main", "recording_overlay", "review_overlay"}));
}

} // namespace
