// The shell's own commands as the pages call them: events to every window, and window operations
// that reach only the calling window (each from a window granted it).
#include "shell/app.h"
#include "shell/os_facts.h"
#include "shell/page_commands.h"
#include "shell/window.h"
#include "support/headless_app.h"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

WindowConfig config(std::string label) {
    WindowConfig c;
    c.label = std::move(label);
    c.visible = true;
    return c;
}

class PageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto label : {"main", "recording_overlay", "review_overlay"})
            ASSERT_TRUE(shell.app().create_window(config(label)));
    }
    common::ojson call(std::string label, std::string command, common::ojson args = common::ojson::object()) {
        return shell.driver().invoke_and_wait(std::move(label), std::move(command), std::move(args));
    }
    std::vector<std::string> names(std::string_view label) {
        shell.settle();
        std::vector<std::string> out;
        for (const auto& e : shell.driver().events(label)) out.push_back(e.event + " " + e.payload.dump());
        return out;
    }
    test_support::HeadlessApp shell;
};

TEST_F(PageCommands, EmitReachesEveryWindowAndNativeListenersEmitToIsRefused) {
    std::vector<std::string> heard;
    shell.app().listen("open-section", [&](const common::ojson& p) { heard.push_back(p.dump()); });
    EXPECT_EQ(call("recording_overlay", "plugin:event|emit", {{"event", "open-section"}, {"payload", "general"}})["status"], "ok");
    EXPECT_EQ(call("main", "plugin:event|emit_to", {{"label", "review_overlay"}, {"event", "ping"}, {"payload", {{"n", 1}}}})["error"],
              "Command plugin:event|emit_to not allowed by ACL");
    EXPECT_EQ(heard, (std::vector<std::string>{"\"general\""}));
    EXPECT_EQ(names("main"), (std::vector<std::string>{"open-section \"general\""}));
    EXPECT_EQ(names("recording_overlay"), (std::vector<std::string>{"open-section \"general\""}));
    EXPECT_EQ(names("review_overlay"), (std::vector<std::string>{"open-section \"general\""}));
}

TEST_F(PageCommands, MalformedCallsAreRefusedWithTheirReason) {
    struct Case {
        std::string window;
        std::string command;
        common::ojson args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"recording_overlay", "plugin:event|emit", common::ojson::object(), "missing the event name"},
        {"recording_overlay", "plugin:event|emit", {{"event", "bad name"}}, "invalid event name `bad name`"},
        {"recording_overlay", "plugin:event|emit", {{"event", ""}}, "invalid event name ``"},
        {"main", "plugin:event|emit_to", {{"event", "x"}}, "Command plugin:event|emit_to not allowed by ACL"},
        {"review_overlay", "plugin:event|listen", {{"event", "x"}}, "Command plugin:event|listen not allowed by ACL"},
        {"review_overlay", "plugin:window|close", common::ojson::object(), "Command plugin:window|close not allowed by ACL"},
        {"review_overlay", "plugin:window|set_size", {{"width", 420}}, "missing the height"},
        {"review_overlay", "plugin:window|set_size", {{"width", 420}, {"height", -3}}, "invalid height -3"},
        {"review_overlay", "plugin:window|set_size", {{"width", 1e9}, {"height", 96}}, "invalid width 1000000000"},
        {"main", "plugin:window|set_resizable", {{"value", "yes"}}, "missing the value"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.window, c.command, c.args);
        EXPECT_EQ(answer["status"], "error") << c.command;
        EXPECT_EQ(answer["error"], c.error) << c.command << " " << c.args.dump();
    }
}

TEST_F(PageCommands, WindowOperationsActOnTheCallingWindowOnly) {
    const auto other_before = *shell.driver().window("review_overlay");
    EXPECT_EQ(call("main", "plugin:window|set_size", {{"width", 420}, {"height", 480}})["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|set_min_size", {{"width", 380}, {"height", 64}})["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|set_resizable", {{"value", false}})["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|set_always_on_top", {{"value", true}})["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|toggle_maximize")["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|is_maximized")["data"], true);
    EXPECT_EQ(call("main", "plugin:window|start_dragging")["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|minimize")["status"], "ok");
    EXPECT_EQ(call("main", "plugin:window|hide")["status"], "ok");

    const auto w = *shell.driver().window("main");
    EXPECT_EQ(w.size, (LogicalSize{420, 480}));
    EXPECT_EQ(w.min_size, (LogicalSize{380, 64}));
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.maximized);
    EXPECT_EQ(w.drags, 1);
    EXPECT_TRUE(w.minimized);
    EXPECT_FALSE(w.visible);

    EXPECT_EQ(call("main", "plugin:window|set_min_size")["status"], "ok");
    EXPECT_EQ(shell.driver().window("main")->min_size, std::nullopt);

    const auto other = *shell.driver().window("review_overlay");
    EXPECT_EQ(other.size, other_before.size);
    EXPECT_TRUE(other.visible);
    EXPECT_FALSE(other.maximized);
    EXPECT_EQ(other.drags, 0);
}

// The card a transparent window's page draws: kept for the back end, which answers whether it cut
// the window to it (a headless screen never does); a radius beyond half the shorter side rounds
// that side; no size is the whole window again.
TEST_F(PageCommands, TheDrawnAreaReachesTheWindow) {
    struct Case {
        const char* name;
        common::ojson args;
        std::optional<DrawnArea> stored;
        const char* error;
    };
    const Case cases[] = {
        {"a card", {{"x", 28}, {"y", 12}, {"width", 216}, {"height", 44}, {"radius", 12}}, DrawnArea{28, 12, 216, 44, 12}, nullptr},
        {"a radius past half the height", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 40}, {"radius", 30}}, DrawnArea{0, 0, 100, 40, 20}, nullptr},
        {"the whole window", common::ojson::object(), std::nullopt, nullptr},
        {"no place", {{"width", 10}, {"height", 10}, {"radius", 0}}, std::nullopt, "missing the x"},
        {"a place off the window", {{"x", -1}, {"y", 0}, {"width", 10}, {"height", 10}, {"radius", 0}}, std::nullopt, "invalid x -1"},
        {"no width", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}, {"radius", 0}}, std::nullopt, "invalid width 0"},
        {"no radius", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}, std::nullopt, "missing the radius"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)call("recording_overlay", "plugin:window|set_drawn_area", common::ojson::object());
        const auto answer = call("recording_overlay", "plugin:window|set_drawn_area", c.args);
        if (c.error) {
            EXPECT_EQ(answer, (common::ojson{{"status", "error"}, {"error", c.error}}));
        } else {
            EXPECT_EQ(answer, (common::ojson{{"status", "ok"}, {"data", false}}));
        }
        EXPECT_EQ(shell.driver().window("recording_overlay")->drawn_area, c.stored);
    }
}

TEST_F(PageCommands, ANewSizeIsAnnouncedToThatWindowsPage) {
    EXPECT_EQ(call("review_overlay", "plugin:window|set_size", {{"width", 420}, {"height", 200}})["status"], "ok");
    EXPECT_EQ(call("review_overlay", "plugin:window|set_size", {{"width", 420}, {"height", 200}})["status"], "ok");
    EXPECT_EQ(names("review_overlay"), (std::vector<std::string>{"window://resized {\"width\":420.0,\"height\":200.0}"}));
    EXPECT_TRUE(names("main").empty());
}

TEST(OsFacts, PosixLocaleNamesBecomeLanguageTags) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"fr_CA.UTF-8", "fr-CA"}, {"de_DE@euro", "de-DE"}, {"zh_TW.Big5", "zh-TW"}, {"en", "en"},
        {"C", std::nullopt},      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
        {"x\"y", std::nullopt},   {"_US", std::nullopt},
    };
    for (const auto& [posix, tag] : cases) EXPECT_EQ(bcp47_from_posix_locale(posix), tag) << posix;
    EXPECT_EQ(os_facts_json(OsFacts{"linux", "linux", "fr-CA"}), R"({"platform":"linux","type":"linux","locale":"fr-CA"})");
    EXPECT_EQ(os_facts_json(OsFacts{"linux", "linux", std::nullopt}), R"({"platform":"linux","type":"linux","locale":null})");
}

} // namespace
} // namespace corvane::shell
