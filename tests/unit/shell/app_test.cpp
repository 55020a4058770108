#include "shell/app.h"
#include "shell/assets.h"
#include "shell/page_policy.h"
#include "shell/window.h"
#include "support/headless_app.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvane::shell {
namespace {

struct Marker {
    int value = 0;
};

WindowConfig window(std::string label, bool visible = true) {
    WindowConfig c;
    c.label = std::move(label);
    c.visible = visible;
    return c;
}

TEST(SharedState, OneValuePerTypeFirstStays) {
    test_support::HeadlessApp shell;
    EXPECT_FALSE(shell.app().try_state<Marker>());
    EXPECT_TRUE(shell.app().manage(std::make_shared<Marker>(Marker{1})));
    EXPECT_FALSE(shell.app().manage(std::make_shared<Marker>(Marker{2})));
    EXPECT_EQ(shell.app().state<Marker>()->value, 1);
}

TEST(SharedStateDeathTest, DuplicateAtBuildTimeStopsTheProgram) {
    EXPECT_EXIT(
        {
            AppBuilder b;
            b.manage(std::make_shared<Marker>());
            b.manage(std::make_shared<Marker>());
        },
        ::testing::ExitedWithCode(101), "state for type 'corvane::shell::.*Marker' is already being managed");
}

TEST(SharedStateDeathTest, MissingStateNamesTheType) {
    EXPECT_EXIT({ StateRegistry().get<Marker>(); }, ::testing::ExitedWithCode(101),
                "state for type 'corvane::shell::.*Marker' is not managed");
}

class Recorder final : public Plugin {
public:
    Recorder(std::string name, std::vector<std::string>& log, bool fail = false)
        : name_(std::move(name)), log_(log), fail_(fail) {}
    std::string_view name() const override { return name_; }
    common::Status initialize(App&) override {
        log_.push_back("init " + name_);
        if (fail_) return common::err("broken");
        return {};
    }
    void shutdown(App&) override { log_.push_back("stop " + name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
    bool fail_;
};

TEST(Builder, PluginsStartInOrderAndStopInReverse) {
    std::vector<std::string> log;
    {
        test_support::HeadlessApp shell{[&](AppBuilder& b) {
            b.plugin(std::make_unique<Recorder>("dialog", log));
            b.plugin(std::make_unique<Recorder>("log", log));
            b.plugin(named_plugin("fs"));
            b.plugin(std::make_unique<Recorder>("opener", log));
            EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"dialog", "log", "fs", "opener"}));
        }};
    }
    EXPECT_EQ(log, (std::vector<std::string>{"init dialog", "init log", "init opener", "stop opener", "stop log",
                                             "stop dialog"}));
}

TEST(Builder, AFailingPluginStopsTheBuild) {
    std::vector<std::string> log;
    AppBuilder b;
    b.plugin(std::make_unique<Recorder>("log", log, true));
    b.plugin(std::make_unique<Recorder>("later", log));
    auto app = b.build(Context{}, std::make_unique<HeadlessBackend>());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "plugin log: broken");
    EXPECT_EQ(log, std::vector<std::string>{"init log"});
}

TEST(MainThread, InlineThereQueuedElsewhere) {
    test_support::HeadlessApp shell;
    std::thread::id main_id;
    shell.on_main([&] { main_id = std::this_thread::get_id(); });
    EXPECT_NE(main_id, std::this_thread::get_id());
    auto answer = shell.app().ask_main<int>([&] {
        EXPECT_EQ(std::this_thread::get_id(), main_id);
        EXPECT_TRUE(shell.app().on_main_thread());
        bool inline_ran = false;
        shell.app().run_on_main([&] { inline_ran = true; });
        EXPECT_TRUE(inline_ran);
        return 42;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 42);
    EXPECT_FALSE(shell.app().on_main_thread());
}

TEST(Ipc, UnknownCommandsAnswerNotFoundAndKnownOnesTheirData) {
    test_support::HeadlessApp shell{[](AppBuilder& b) {
        b.invoke_handler([](App&, IpcRequest& r) {
            if (r.command == "echo") {
                r.responder.ok(r.args);
                return true;
            }
            if (r.command == "later") {
                std::thread([responder = r.responder] { responder.error("failed later"); }).detach();
                return true;
            }
            if (r.command == "silent") return true;
            return false;
        });
    }};
    ASSERT_TRUE(shell.app().create_window(window("main")));
    auto& d = shell.driver();
    EXPECT_EQ(d.invoke_and_wait("main", "nope", {}), common::ojson::parse(R"({"status":"error","error":"Command nope not found"})"));
    EXPECT_EQ(d.invoke_and_wait("main", "echo", {{"b", 1}, {"a", 2}}).dump(), R"({"status":"ok","data":{"b":1,"a":2}})");
    EXPECT_EQ(d.invoke_and_wait("main", "later", {}).dump(), R"({"status":"error","error":"failed later"})");
    EXPECT_EQ(d.invoke_and_wait("main", "silent", {}).dump(), R"({"status":"error","error":"Command silent gave no answer"})");
}

TEST(Ipc, NavigationStaysOnTheProgramsOwnPages) {
    std::vector<std::string> opened;
    int calls = 0;
    test_support::HeadlessApp shell{[&](AppBuilder& b) {
        b.invoke_handler([&](App&, IpcRequest& r) {
            ++calls;
            r.responder.ok(nullptr);
            return true;
        });
    }};
    shell.app().set_url_opener([&](const std::string& url) -> common::Status {
        opened.push_back(url);
        return {};
    });
    ASSERT_TRUE(shell.app().create_window(window("main")));
    auto& d = shell.driver();
    d.navigate("main", "https://evil.example/", false);
    d.navigate("main", "https://example.com/help", true);
    d.navigate("main", "file:///etc/passwd", true);
    d.navigate("main", "app://localhost/settings", false);
    shell.settle();
    EXPECT_EQ(d.window("main")->url, "app://localhost/settings");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/help"});
    EXPECT_EQ(d.invoke_and_wait("main", "x", {})["status"], "ok");
    EXPECT_EQ(calls, 1);
}

TEST(PagePolicy, Navigation) {
    struct Case {
        const char* url;
        bool user;
        Navigation n;
    };
    const Case cases[] = {
        {"app://localhost/", false, Navigation::Allow},
        {"app://localhost", false, Navigation::Allow},
        {"app://localhost/x?y#z", false, Navigation::Allow},
        {"app://localhost.evil/", false, Navigation::Refuse},
        {"app://localhost@evil/", true, Navigation::Refuse},
        {"about:blank", false, Navigation::Allow},
        {"https://example.com", true, Navigation::OpenExternally},
        {"HTTP://example.com", true, Navigation::OpenExternally},
        {"mailto:a@b.c", true, Navigation::OpenExternally},
        {"tel:+123", true, Navigation::OpenExternally},
        {"https://example.com", false, Navigation::Refuse},
        {"file:///etc/passwd", true, Navigation::Refuse},
        {"javascript:alert(1)", true, Navigation::Refuse},
        {"vemtra://import", true, Navigation::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, c.user), c.n) << c.url;
    EXPECT_EQ(page_url("/"), "app://localhost/");
    EXPECT_EQ(page_url("src/overlay/index.html"), "app://localhost/src/overlay/index.html");
}

TEST(Events, ToEveryWindowOrToOne) {
    test_support::HeadlessApp shell;
    for (const char* l : {"main", "recording_overlay"}) ASSERT_TRUE(shell.app().create_window(window(l)));
    std::vector<common::ojson> heard;
    const auto id = shell.app().listen("settings-changed", [&](const common::ojson& p) { heard.push_back(p); });
    shell.app().emit("settings-changed", {{"k", 1}});
    shell.app().emit_to("recording_overlay", "mic-level", common::ojson::array({0.5}));
    shell.app().get_window("main")->emit("review-hide", nullptr);
    shell.app().unlisten(id);
    shell.app().emit("settings-changed", {{"k", 2}});
    shell.settle();
    auto names = [&](const char* label) {
        std::vector<std::string> out;
        for (const auto& e : shell.driver().events(label)) out.push_back(e.event + " " + e.payload.dump());
        return out;
    };
    EXPECT_EQ(names("main"), (std::vector<std::string>{"settings-changed {\"k\":1}", "review-hide null",
                                                       "settings-changed {\"k\":2}"}));
    EXPECT_EQ(names("recording_overlay"), (std::vector<std::string>{"settings-changed {\"k\":1}", "mic-level [0.5]",
                                                                    "settings-changed {\"k\":2}"}));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].dump(), R"({"k":1})");
}

TEST(Windows, RequestsAndQueriesFromAnyThread) {
    test_support::HeadlessApp shell;
    auto created = shell.app().create_window(window("main", false));
    ASSERT_TRUE(created);
    EXPECT_FALSE(shell.app().create_window(window("main")));
    auto w = *created;
    EXPECT_EQ(w->is_visible(), false);
    EXPECT_TRUE(w->show());
    EXPECT_TRUE(w->set_size({300, 200}));
    EXPECT_TRUE(w->set_position({10, 20}));
    EXPECT_TRUE(w->set_always_on_top(true));
    EXPECT_EQ(w->is_visible(), true);
    EXPECT_EQ(w->inner_size(), (LogicalSize{300, 200}));
    EXPECT_EQ(w->outer_position(), (LogicalPosition{10, 20}));
    EXPECT_TRUE(shell.driver().window("main")->always_on_top);
    shell.driver().set_cursor_position({5, 6});
    EXPECT_EQ(shell.app().cursor_position(), (LogicalPosition{5, 6}));
    EXPECT_EQ(shell.app().monitors()->size(), 1u);
    ASSERT_TRUE(w->destroy());
    shell.settle();
    EXPECT_FALSE(shell.app().get_window("main"));
    EXPECT_FALSE(w->is_visible());
    EXPECT_TRUE(shell.app().window_labels().empty());
}

TEST(Windows, ACloseThatIsNotPreventedDestroysTheWindow) {
    test_support::HeadlessApp shell;
    ASSERT_TRUE(shell.app().create_window(window("main")));
    shell.driver().request_close("main");
    shell.settle();
    EXPECT_FALSE(shell.app().get_window("main"));
}

TEST(Exit, TheRunEventSeesTheExitAndTheLoopReturnsTheCode) {
    std::vector<RunEvent> seen;
    test_support::HeadlessApp shell{[&](AppBuilder& b) { b.on_run_event([&](App&, RunEvent e) { seen.push_back(e); }); }};
    shell.app().exit(3);
    shell.app().exit(4);
    EXPECT_EQ(shell.wait_for_exit(), 3);
    EXPECT_EQ(seen, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));
}

TEST(Assets, PathsResolveToFilesWithTheirTypes) {
    AssetProvider a;
    a.add("/index.html", "<html>");
    a.add("src/overlay/index.html", "<overlay>");
    a.add("/assets/app.js", "js");
    a.add("/settings.html", "settings");
    EXPECT_EQ(a.get("/")->bytes, "<html>");
    EXPECT_EQ(a.get("/")->mime_type, "text/html");
    EXPECT_EQ(a.get("/src/overlay/")->bytes, "<overlay>");
    EXPECT_EQ(a.get("/src/overlay")->bytes, "<overlay>");
    EXPECT_EQ(a.get("/assets/app.js?v=1")->mime_type, "text/javascript");
    EXPECT_EQ(a.get("/settings")->bytes, "settings");
    EXPECT_FALSE(a.get("/missing.js"));
    EXPECT_FALSE(a.get("/../index.html"));
}

} // namespace
} // namespace corvane::shell
