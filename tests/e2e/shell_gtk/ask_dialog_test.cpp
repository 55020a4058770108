// The question dialog of the GTK back end under a window manager, answered from the user's keyboard:
// its first answer is the safe one (the question asks before something is destroyed), and the other
// answer is one Tab away.
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/gtk_app.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body>main window</body></html>)";

// Presses the keys (written as for xdotool, separated by spaces) one after the other.
void press(test_support::UserKeyboard& keyboard, const std::string& keys) {
    std::istringstream words(keys);
    for (std::string key; words >> key;) keyboard.key(key);
}

TEST(shell_gtk_ask, TheKeyboardsFirstAnswerIsTheSafeOne) {
    test_support::X11Session session;
    struct Case {
        const char* keys;
        bool answer;
    };
    const Case cases[] = {{"Return", false}, {"space", false}, {"Escape", false}, {"Tab Return", true}};
    std::vector<std::string> failures;

    auto assets = std::make_shared<AssetProvider>();
    assets->add("/index.html", kPage);
    AppBuilder builder;
    builder.args({"vemtra"});
    std::thread steps;
    builder.setup([&](App& app) -> common::Status {
        WindowConfig c;
        c.label = "main";
        c.url = "/";
        c.visible = true;
        if (auto w = app.create_window(c); !w) return common::err(w.error());
        steps = std::thread([&app, &session, &cases, &failures] {
            auto main = app.get_window("main");
            const auto handle = main ? main->native_handle() : common::Result<std::uint64_t>(common::err("no main window"));
            if (!handle || !test_support::eventually([&] { return session.focus_toplevel() == *handle; }, 30s)) {
                failures.push_back("the main window never had the focus");
                return app.exit(1);
            }
            test_support::UserKeyboard keyboard(session.display());
            for (const auto& c : cases) {
                auto answer = std::make_shared<std::promise<common::Result<bool>>>();
                AskDialog dialog{"Delete Model", "Parakeet V3 is your active model. Deleting it will stop transcriptions.",
                                 AskDialog::Kind::Warning, "Delete", "Cancel"};
                app.ask("main", dialog, [answer](common::Result<bool> r) { answer->set_value(std::move(r)); });
                // The dialog has the keyboard once the focus has left the main window.
                if (!test_support::eventually(
                        [&] {
                            const auto focus = session.focus_toplevel();
                            return focus != 0 && focus != *handle;
                        },
                        30s)) {
                    failures.push_back(std::string(c.keys) + ": the dialog never had the focus");
                    return app.exit(1);
                }
                press(keyboard, c.keys);
                auto got = answer->get_future();
                if (got.wait_for(30s) != std::future_status::ready) {
                    failures.push_back(std::string(c.keys) + ": the dialog was not answered");
                    return app.exit(1);
                }
                const auto r = got.get();
                if (!r) failures.push_back(std::string(c.keys) + ": " + r.error());
                else if (*r != c.answer) failures.push_back(std::string(c.keys) + (*r ? ": answered Delete" : ": answered Cancel"));
                // The next dialog only after the focus is back on the main window.
                if (!test_support::eventually([&] { return session.focus_toplevel() == *handle; }, 30s)) {
                    failures.push_back(std::string(c.keys) + ": the focus did not come back to the main window");
                    return app.exit(1);
                }
            }
            app.exit(0);
        });
        return {};
    });
    auto code = test_support::run_on_gtk(builder, test_support::page_context(assets), {}, 180s);
    if (steps.joinable()) steps.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

} // namespace
} // namespace corvane::shell
