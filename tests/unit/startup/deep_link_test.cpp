#include "startup/deep_link.h"

#include "common/files.h"
#include "platform/desktop_entry.h"
#include "platform/scheme_handler.h"
#include "shell/plugins/deep_link.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace corvane {
namespace {
namespace fs = std::filesystem;

TEST(DeepLinkRegistration, Decisions) {
    const std::string exe = "/opt/Vemtra/vemtra";
    const std::set<std::string> existing = {"/opt/Other Copy/vemtra", "/usr/bin/vemtra"};
    auto exists = [&](const fs::path& p) { return existing.contains(p.string()); };
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool force;
        bool registers;
    };
    const Case cases[] = {
        {"nothing registered", std::nullopt, false, true},
        {"this copy, quoted", R"("/opt/Vemtra/vemtra" %u)", false, false},
        {"this copy, forced", R"("/opt/Vemtra/vemtra" %u)", true, false},
        {"this copy, unquoted", "/opt/Vemtra/vemtra %u", false, false},
        {"this copy, other letter case", R"("/opt/vemtra/VEMTRA" %u)", false, true},
        {"a copy that is gone", R"("/home/u/old/vemtra" %u)", false, true},
        {"another copy that exists", R"("/usr/bin/vemtra" %u)", false, false},
        {"another copy that exists, forced", R"("/usr/bin/vemtra" %u)", true, true},
        {"unquoted path with a blank", "/opt/Other Copy/vemtra %u", false, true},
        {"quoted path with a blank", R"("/opt/Other Copy/vemtra" %u)", false, false},
        {"empty", "", false, true},
        {"only blanks", "   \t", false, true},
        {"a single quote", "\"", false, true},
        {"quoted, unterminated, this copy", "\"/opt/Vemtra/vemtra", false, false},
        {"blanks around", "   /usr/bin/vemtra   ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_register_deep_link(c.stored, exe, c.force, exists), c.registers) << c.name;
    }
}

// The links a launch hands to the phrase-pack import: every argument that is a link of the
// program's scheme, whatever other arguments come with it.
TEST(DeepLinkLaunch, EveryLinkOfTheSchemeIsTaken) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> links;
    } cases[] = {
        {{"vemtra", "vemtra://import?pack=1"}, {"vemtra://import?pack=1"}},
        {{"vemtra", "--start-hidden", "vemtra://import?pack=1"}, {"vemtra://import?pack=1"}},
        {{"vemtra", "vemtra://import?pack=1", "--debug"}, {"vemtra://import?pack=1"}},
        {{"vemtra", "vemtra://import?pack=1", "VEMTRA://import?pack=2"}, {"vemtra://import?pack=1", "VEMTRA://import?pack=2"}},
        {{"vemtra", "--debug", "https://example.com/", "vemtra:"}, {}},
        {{"vemtra"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test_support::HeadlessApp shell([](shell::AppBuilder& b) { b.plugin(shell::deep_link_plugin({})); }, c.args);
        EXPECT_EQ(*shell.app().state<shell::DeepLink>()->get_current(), c.links);
    }
}

TEST(DeepLinkRegistration, ForcedOnlyByExactValues) {
    EXPECT_TRUE(deep_link_registration_forced("1"));
    EXPECT_TRUE(deep_link_registration_forced("true"));
    for (const char* v : {"TRUE", "yes", "1 ", " 1", "", "0", "false"}) EXPECT_FALSE(deep_link_registration_forced(v)) << v;
    EXPECT_FALSE(deep_link_registration_forced(nullptr));
}

TEST(DesktopEntry, ExecQuotingRoundTrips) {
    for (std::string path : {"/opt/vemtra/vemtra", "/home/a b/v$x`y`\\\"z\"/100%/vemtra", "/tmp/tab\there"}) {
        const std::string written = platform::escape_desktop_value(platform::quote_exec_argument(path) + " %u");
        EXPECT_EQ(platform::exec_program(written), path) << written;
    }
    EXPECT_EQ(platform::quote_exec_argument("/a b/$HOME/100%"), R"("/a b/\$HOME/100%%")");
}

TEST(DesktopEntry, ReadsKeysOfTheMainGroupOnly) {
    const std::string text =
        "# comment\n[Desktop Entry]\nName=Vemtra\nExec = \"/x/vemtra\" %u\r\n[Desktop Action new]\nExec=/other\n";
    EXPECT_EQ(platform::desktop_entry_value(text, "Exec"), "\"/x/vemtra\" %u");
    EXPECT_EQ(platform::desktop_entry_value(text, "Name"), "Vemtra");
    EXPECT_FALSE(platform::desktop_entry_value(text, "Icon"));
}

// The real desktop tools on a private set of XDG folders.
class XdgFolders : public ::testing::Test {
protected:
    test_support::PrivateDesktopHome dir_;
};

TEST_F(XdgFolders, RegisteredHandlerIsWhatTheQueryReadsBack) {
    EXPECT_FALSE(platform::scheme_handler_command("vemtra"));
    const fs::path exe = dir_ / "my apps" / "vemtra";
    platform::SchemeHandlerEntry entry{"vemtra", "vemtra-url-handler.desktop", "Vemtra", exe};
    auto st = platform::register_scheme_handler(entry);
    ASSERT_TRUE(st) << st.error();
    const auto text = common::read_file(dir_ / "data" / "applications" / "vemtra-url-handler.desktop");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("MimeType=x-scheme-handler/vemtra;\n"), std::string::npos);
    const auto stored = platform::scheme_handler_command("vemtra");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "\"" + exe.string() + "\" %u");
    // This copy is now the registered one: nothing more to do.
    EXPECT_FALSE(should_register_deep_link(stored, exe.string(), true, [](const fs::path&) { return true; }));
}

} // namespace
} // namespace corvane
