// The main window's shell facilities through the IPC bridge of a headless application: argument
// shapes, answers, the dialogs shown over the calling window, and the refusal of other windows.
#include "shell/app.h"
#include "shell/facility_commands.h"
#include "shell/window.h"
#include "support/headless_app.h"

#include <gtest/gtest.h>

#include <mutex>

namespace corvane::shell {
namespace {

class ShellFacilities : public ::testing::Test {
protected:
    ShellFacilities()
        : shell([](AppBuilder& b) {
              b.setup([](App& app) -> common::Status {
                  for (const char* label : {"main", "recording_overlay", "review_overlay"}) {
                      WindowConfig c;
                      c.label = label;
                      if (auto w = app.create_window(c); !w) return common::err(w.error());
                  }
                  return {};
              });
          }) {
        shell.app().set_url_opener([this](const std::string& url) -> common::Status {
            std::lock_guard lock(mu);
            opened.push_back(url);
            return {};
        });
    }
    common::ojson call(const std::string& command, common::ojson args, const std::string& window = "main") {
        return shell.driver().invoke_and_wait(window, command, std::move(args));
    }
    static common::ojson ok(common::ojson data) { return {{"status", "ok"}, {"data", std::move(data)}}; }
    static common::ojson error(std::string text) { return {{"status", "error"}, {"error", std::move(text)}}; }

    test_support::HeadlessApp shell;
    std::mutex mu;
    std::vector<std::string> opened;
};

TEST_F(ShellFacilities, AskShowsAModalQuestionOverTheCallingWindow) {
    shell.driver().set_dialog_answers(true, std::nullopt);
    EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Delete the model?"},
                                         {"title", "Models"},
                                         {"kind", "warning"},
                                         {"okLabel", "Delete"},
                                         {"cancelLabel", "Keep"}}),
              ok(true));
    shell.driver().set_dialog_answers(false, std::nullopt);
    EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Sure?"}}), ok(false));
    const auto shown = shell.driver().dialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "ask");
    EXPECT_EQ(shown[0].parent, "main");
    EXPECT_EQ(shown[0].ask, (AskDialog{"Models", "Delete the model?", AskDialog::Kind::Warning, "Delete", "Keep"}));
    EXPECT_EQ(shown[1].ask, (AskDialog{"", "Sure?", AskDialog::Kind::Info, "Yes", "No"}));
}

TEST_F(ShellFacilities, OpenAnswersTheChosenFileOrNull) {
    shell.driver().set_dialog_answers(false, std::filesystem::path("/home/u/pack.json"));
    const common::ojson filters = common::ojson::array({{{"name", "Phrase pack"}, {"extensions", {"json"}}}});
    EXPECT_EQ(call("plugin:dialog|open", {{"title", "Import"}, {"filters", filters}}), ok("/home/u/pack.json"));
    shell.driver().set_dialog_answers(false, std::nullopt);
    EXPECT_EQ(call("plugin:dialog|open", {{"multiple", false}}), ok(nullptr)) << "cancelled";
    const auto shown = shell.driver().dialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "open");
    EXPECT_EQ(shown[0].parent, "main");
    EXPECT_EQ(shown[0].title, "Import");
    EXPECT_EQ(shown[0].filters, (std::vector<FileDialogFilter>{{"Phrase pack", {"json"}}}));
}

TEST_F(ShellFacilities, VersionAndLinks) {
    EXPECT_EQ(call("plugin:app|version", common::ojson::object()), ok("0.9.3"));
    for (const char* link : {"https://vemtra.example/download", "http://a.example", "mailto:help@vemtra.example", "tel:+4912"})
        EXPECT_EQ(call("plugin:opener|open_url", {{"url", link}}), ok(nullptr)) << link;
    std::lock_guard lock(mu);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://vemtra.example/download", "http://a.example",
                                                "mailto:help@vemtra.example", "tel:+4912"}));
}

TEST_F(ShellFacilities, BadCallsAreRefusedBeforeAnythingOpens) {
    struct Case {
        std::string command;
        common::ojson args;
        std::string window;
        std::string error;
    };
    const std::vector<Case> cases{
        {"plugin:dialog|ask", common::ojson::object(), "main", "missing the message"},
        {"plugin:dialog|ask", {{"message", 3}}, "main", "missing the message"},
        {"plugin:dialog|ask", {{"message", "m"}, {"kind", "question"}}, "main", "invalid kind `question`"},
        {"plugin:dialog|ask", {{"message", "m"}, {"okLabel", false}}, "main", "invalid okLabel: expected a string"},
        {"plugin:dialog|open", {{"multiple", true}}, "main", "only one file can be chosen, not several or a folder"},
        {"plugin:dialog|open", {{"directory", true}}, "main", "only one file can be chosen, not several or a folder"},
        {"plugin:dialog|open", {{"filters", {{{"name", "x"}}}}}, "main", "invalid filter: expected {name, extensions}"},
        {"plugin:opener|open_url", common::ojson::object(), "main", "missing the url"},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "main", "Not allowed to open url file:///etc/passwd"},
        {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, "main", "Not allowed to open url javascript:alert(1)"},
        {"plugin:opener|open_url", {{"url", "/home/u/recordings"}}, "main", "Not allowed to open url /home/u/recordings"},
        {"plugin:opener|open_url", {{"url", "https://a.example"}, {"with", "sh"}}, "main",
         "opening with a named program is not allowed"},
        {"plugin:dialog|ask", {{"message", "m"}}, "recording_overlay", "Command plugin:dialog|ask not allowed by ACL"},
        {"plugin:dialog|open", common::ojson::object(), "review_overlay", "Command plugin:dialog|open not allowed by ACL"},
        {"plugin:app|version", common::ojson::object(), "review_overlay", "Command plugin:app|version not allowed by ACL"},
        {"plugin:process|restart", common::ojson::object(), "recording_overlay",
         "Command plugin:process|restart not allowed by ACL"},
        {"plugin:opener|open_url", {{"url", "https://a.example"}}, "recording_overlay",
         "Command plugin:opener|open_url not allowed by ACL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args, c.window), error(c.error)) << c.command << " " << c.args.dump();
    EXPECT_TRUE(shell.driver().dialogs().empty());
    std::lock_guard lock(mu);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(shell.app().restart_requested());
}

TEST_F(ShellFacilities, RestartAnswersThenEndsTheLoopForARestart) {
    EXPECT_EQ(call("plugin:process|restart", common::ojson::object()), ok(nullptr));
    EXPECT_EQ(shell.wait_for_exit(), 0);
    EXPECT_TRUE(shell.app().restart_requested());
}

} // namespace
} // namespace corvane::shell
