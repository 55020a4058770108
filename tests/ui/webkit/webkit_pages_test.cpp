// The built pages in the real GTK/WebKitGTK windows, served from the assets compiled into the
// program, on a private X server with openbox: each page calls get_app_settings through the real
// bridge and draws (a snapshot of the web view is saved as PNG and must not be blank); the
// recording overlay never takes the keyboard focus, even when its cancel button is clicked; the
// review card's header moves its window; Copy reaches the X clipboard and stays there when the card
// is closed. The three windows share one web process, and each page's calls still come as its own
// window's: it reaches only the commands that window is granted.
// A user who finished onboarding gets Home, with the shortcuts registered once; a switch of the
// Advanced page, clicked by the user, is stored in settings_store.json.
#include "webkit_pages.h"

#include "actions/review_session.h"
#include "delivery/text_delivery.h"
#include "windows/main_window.h"
#include "windows/overlay.h"
#include "platform/x11/desktop.h"
#include "shell/backends/gtk_module.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/page_assets.h"
#include "support/x11_input.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace corvane::webkit_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(WebkitPages, EachPageLoadsFromTheEmbeddedAssetsAsksForTheSettingsAndDraws) {
    run([&](shell::App& app) {
        app.state<ReviewSessionState>()->replace(ReviewSession{std::nullopt, "", std::pair<std::string, bool>("Teh cat sat.", false)});
        auto main = app.get_window("main");
        ASSERT_TRUE(main && main->show());
        EXPECT_TRUE(called("main get_app_settings"));
        const auto main_pic = snapshot_until_drawn(*main, "main");
        EXPECT_TRUE(drawn(main_pic)) << main_pic.differing << " " << main_pic.colours;

        EXPECT_TRUE(called("recording_overlay get_app_settings")) << "the language follows the settings at load";
        auto overlay = app.get_window(kRecordingOverlayLabel);
        ASSERT_TRUE(overlay);
        const auto overlay_pic = snapshot_until_drawn(*overlay, "recording_overlay", [&] { show_overlay(app, "recording"); });
        EXPECT_TRUE(drawn(overlay_pic)) << overlay_pic.differing << " " << overlay_pic.colours;
        EXPECT_TRUE(called("recording_overlay get_app_settings", 2)) << "and again on every show";

        auto review = app.get_window(kReviewOverlayLabel);
        ASSERT_TRUE(review && review->show());
        EXPECT_TRUE(called("review_overlay get_app_settings"));
        EXPECT_TRUE(called("review_overlay get_pending_review"));
        EXPECT_TRUE(called("review_overlay analyze_text"));
        const auto review_pic = snapshot_until_drawn(*review, "review_overlay");

        EXPECT_TRUE(drawn(review_pic)) << review_pic.differing << " " << review_pic.colours;
    });
}

TEST_F(WebkitPages, TheOverlayLeavesTheFocusWhereItWasEvenWhenClicked) {
    test_support::EntryWindow entry(session.display());
    const auto focused = session.focus_toplevel();
    ASSERT_NE(focused, 0u);
    run([&](shell::App& app) {
        show_overlay(app, "recording");
        auto overlay = app.get_window(kRecordingOverlayLabel);
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(drawn(snapshot_until_drawn(*overlay, "overlay_over_entry", [&] { show_overlay(app, "recording"); })));
        EXPECT_EQ(session.focus_toplevel(), focused) << "showing the overlay took the focus";
        // The compact card (216 x 44) is centred at the bottom of its window, 12 px above its
        // edge; its cancel button is the last 24 px square, 8 px from the card's end. A click the
        // page has not answered within 3 s is made again, as a user would (with every core busy a
        // first click once reached no button, twice in runs beside 10 busy loops at load 50).
        const auto window = overlay_size_for("recording");
        const int button_x = (int(window.width) - 216) / 2 + 216 - 8 - 12, button_y = int(window.height) - 12 - 22;
        // Without a compositor the overlay shows nothing, and a click goes to the window under it,
        // until its card is on the screen.
        const auto handle = overlay->native_handle();
        ASSERT_TRUE(handle);
        ASSERT_TRUE(test_support::eventually([&] { return session.shows_point(*handle, button_x, button_y); }, kWait))
            << "the overlay's card did not come on the screen";
        const auto click_cancel = [&] {
            const auto pos = overlay->outer_position();
            if (!pos) return false;
            const int x = int(pos->x) + button_x, y = int(pos->y) + button_y;
            EXPECT_EQ(test_support::xdotool(session.display(), {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
            return called("recording_overlay cancel_operation", 1, std::chrono::seconds(3));
        };
        bool reached = false;
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) reached = click_cancel();
        EXPECT_TRUE(reached) << "the click reached the cancel button";
        EXPECT_EQ(session.focus_toplevel(), focused) << "clicking the overlay took the focus";
        EXPECT_EQ(test_support::xdotool(session.display(), {"type", "kept"}), 0);
        EXPECT_TRUE(test_support::eventually([&] { return entry.has_line("text kept"); }, kWait)) << "typing still reaches the entry";
    });
}

TEST_F(WebkitPages, TheReviewHeaderMovesTheCardAndCopyReachesTheClipboardAndOutlivesClose) {
    run([&](shell::App& app) {
        // The program's clipboard, on which closing the card would put the user's earlier text back.
        DeliveryEnv env;
        auto desktop = platform::x11::open_desktop(session.display());
        ASSERT_TRUE(desktop) << desktop.error();
        env.desktop = std::move(*desktop);
        app.manage(std::make_shared<TextDelivery>(std::move(env)));
        app.state<ReviewSessionState>()->replace(
            ReviewSession{std::nullopt, "before the review", std::pair<std::string, bool>("Copied text.", false)});
        auto review = app.get_window(kReviewOverlayLabel);
        ASSERT_TRUE(review);
        (void)review->set_position({100, 100});
        ASSERT_TRUE(review->show());
        EXPECT_TRUE(called("review_overlay analyze_text"));
        EXPECT_TRUE(drawn(snapshot_until_drawn(*review, "review_drag")));
        const auto before = review->outer_position();
        ASSERT_TRUE(before);
        const std::string x = std::to_string(int(before->x) + 200), y = std::to_string(int(before->y) + 17);
        const auto xdo = [&](std::vector<std::string> args) { return test_support::xdotool(session.display(), args); };
        // As a hand would: press, then move in small steps while the window manager takes over.
        const auto drag = [&](const std::string& hold) {
            EXPECT_EQ(xdo({"mousemove", x, y, "mousedown", "1", "sleep", hold}), 0);
            for (int step = 1; step <= 5; ++step)
                EXPECT_EQ(xdo({"mousemove", std::to_string(int(before->x) + 200 + 30 * step),
                               std::to_string(int(before->y) + 17 + 20 * step), "sleep", "0.05"}),
                          0);
            EXPECT_EQ(xdo({"mouseup", "1"}), 0);
        };
        const auto moved = [&] {
            auto now = review->outer_position();
            return now && now->x > before->x + 100 && now->y > before->y + 60;
        };
        // On a busy machine the page's drag request can reach the window manager after the button
        // is up, and that drag does nothing; a hand would try again, holding longer, and so does
        // the test.
        bool dragged = false;
        for (const std::string hold : {"0.3", "1", "3"}) {
            if (dragged) break;
            drag(hold);
            dragged = test_support::eventually(moved, kWait / 3);
        }
        EXPECT_TRUE(dragged) << "the header did not move the window";

        // Copy is the middle one of the three buttons at the bottom right of the card.
        const auto pos = review->outer_position();
        const auto size = review->inner_size();
        ASSERT_TRUE(pos && size);
        const auto copy_x = std::to_string(int(pos->x + size->width) - 12 - 70 - 8 - 30);
        const auto copy_y = std::to_string(int(pos->y + size->height) - 12 - 16);
        EXPECT_EQ(xdo({"mousemove", copy_x, copy_y, "click", "1"}), 0);

        std::string clip;
        const auto clipboard = [&] {
            test_support::TempDir out;
            test_support::ChildProcess xclip({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", session.display()}},
                                             out.path());
            xclip.wait(5s);
            return clip = xclip.out();
        };
        EXPECT_TRUE(test_support::eventually([&] { return clipboard() == "Copied text."; }, kWait)) << clip;

        // Close is the first of the three buttons; the copy stays on the clipboard.
        const auto close_x = std::to_string(int(pos->x + size->width) - 12 - 70 - 8 - 60 - 8 - 30);
        EXPECT_EQ(xdo({"mousemove", close_x, copy_y, "click", "1"}), 0);
        EXPECT_TRUE(called("review_overlay cancel_review"));
        EXPECT_EQ(clipboard(), "Copied text.");
    });
}

// Reports, for the page it is loaded into, what each of a few calls answered: "allowed", or the
// error text of a refusal. The commands: is_portable (main window only), get_pending_review (main
// window and review card), show_main_window_command (main window and recording overlay),
// get_app_settings (every window) and the shell's plugin:window|is_maximized (main window only).
constexpr std::string_view kCallsProbe = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const commands = ["is_portable", "get_pending_review", "show_main_window_command", "get_app_settings", "plugin:window|is_maximized"];
  const answers = {};
  for (const command of commands) {
    const r = await api.invoke(command, {});
    answers[command] = r.status === "error" ? r.error : "allowed";
  }
  await api.invoke("probe_calls", { page: location.pathname, answers });
})();
)JS";

// The process ids of the WebKit web processes this process runs.
std::set<std::string> web_processes_of_this_process() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == std::to_string(::getpid()) && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            out.insert(pid);
    }
    return out;
}

// The environment a process was started with, one NAME=value per entry.
std::vector<std::string> environment_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
    return out;
}

// The three windows run in one web process, and still each page reaches only what its window is
// granted: the calls come to the program as its own window's, whatever page shares the process.
TEST_F(WebkitPages, TheThreeWindowsShareOneWebProcessAndEachPageCallsOnlyWhatItsWindowMay) {
    test_support::PageAssets pages;
    pages.add("/test-calls.js", std::string(kCallsProbe));
    for (const char* page : {"/index.html", "/src/overlay/index.html", "/src/overlay/review/index.html"})
        pages.instrument(page, "/test-calls.js");
    run(
        [&](shell::App&) {
            ASSERT_TRUE(called("main probe_calls") && called("recording_overlay probe_calls") && called("review_overlay probe_calls"))
                << testing::PrintToString(calls_made());
            const auto web = web_processes_of_this_process();
            ASSERT_EQ(web.size(), 1u);
            // Without a GPU the web process paints on the CPU (shell/backends/gtk_module.cpp), unless the
            // environment chose otherwise before the start.
            if (shell::cpu_painting_value("/dev/dri", nullptr)) {
                const char* painting = std::getenv(shell::kCpuPaintingVariable);
                ASSERT_NE(painting, nullptr);
                EXPECT_THAT(environment_of(*web.begin()), testing::Contains(std::string(shell::kCpuPaintingVariable) + "=" + painting));
            }

            const auto refused = [](std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; };
            const std::map<std::string, std::map<std::string, std::string>> expected = {
                {"/",
                 {{"is_portable", "allowed"},
                  {"get_pending_review", "allowed"},
                  {"show_main_window_command", "allowed"},
                  {"get_app_settings", "allowed"},
                  {"plugin:window|is_maximized", "allowed"}}},
                {"/src/overlay/",
                 {{"is_portable", refused("is_portable")},
                  {"get_pending_review", refused("get_pending_review")},
                  {"show_main_window_command", "allowed"},
                  {"get_app_settings", "allowed"},
                  {"plugin:window|is_maximized", refused("plugin:window|is_maximized")}}},
                {"/src/overlay/review/",
                 {{"is_portable", refused("is_portable")},
                  {"get_pending_review", "allowed"},
                  {"show_main_window_command", refused("show_main_window_command")},
                  {"get_app_settings", "allowed"},
                  {"plugin:window|is_maximized", refused("plugin:window|is_maximized")}}},
            };
            std::map<std::string, std::map<std::string, std::string>> seen;
            {
                std::lock_guard lock(mu);
                for (const auto& a : probe_answers)
                    if (a.contains("page")) {
                        std::string page = a.value("page", "");
                        if (page.ends_with("index.html")) page.resize(page.size() - std::string_view("index.html").size());
                        for (const auto& [command, answer] : a["answers"].items()) seen[page][command] = answer.get<std::string>();
                    }
            }
            EXPECT_EQ(seen, expected);
        },
        pages.provider());
}

// The main window of a user who finished onboarding: straight to Home, the shortcuts registered
// once, Home's reads made through the real bridge, and the page drawn.
class WebkitMainWindow : public WebkitPages {};

TEST_F(WebkitMainWindow, AnOnboardedUserGetsHomeWithTheShortcutsRegisteredOnceAndItDraws) {
    update_settings([](AppSettings& s) { s.onboarding_completed = true; });
    run([&](shell::App& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main && main->show());
        EXPECT_TRUE(called("main initialize_keysim"));
        EXPECT_TRUE(called("main initialize_shortcuts"));
        EXPECT_TRUE(called("main get_history_entries"));
        const auto pic = snapshot_until_drawn(*main, "main_home");
        EXPECT_TRUE(drawn(pic)) << pic.differing << " " << pic.colours;
        std::lock_guard lock(mu);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "main initialize_shortcuts"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "main get_first_run_model"), 0);
    });
}

// How much of two captures of one area differs (0 to 1); 1 when they cannot be compared.
double differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.empty() || a.size() != b.size()) return 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return double(n) / double(a.size());
}

// Without a compositor the X server hands the area of a window that goes to the windows under it,
// which must draw it again: the recording overlay, shown over the main window and hidden again,
// leaves the main window as it was on the screen.
TEST_F(WebkitMainWindow, HidingTheOverlayLeavesNoMarkOnTheMainWindowUnderIt) {
    update_settings([](AppSettings& s) { s.onboarding_completed = true; });
    // Typing is set up as at the program's start: no notice that it is not comes and goes on the
    // page while its picture is compared.
    text_delivery = true;
    run([&](shell::App& app) {
        auto main = app.get_window("main");
        ASSERT_TRUE(main && main->show());
        EXPECT_TRUE(drawn(snapshot_until_drawn(*main, "main_under_overlay")));
        const auto handle = main->native_handle();
        ASSERT_TRUE(handle);
        // The main window's bottom on the screen's, under the overlay's place (centred at the bottom).
        const auto screen = session.screen();
        const auto size = main->inner_size();
        ASSERT_TRUE(size);
        const test_support::X11Session::Geometry wanted{(screen.width - int(size->width)) / 2, screen.height - int(size->height),
                                                        int(size->width), int(size->height)};
        ASSERT_TRUE(main->set_position({double(wanted.x), double(wanted.y)}));
        ASSERT_TRUE(test_support::eventually([&] { return session.geometry(*handle) == wanted; }, kWait))
            << "the main window was not moved";
        // The overlay shown and hidden once first: its page draws for the first time then, and the
        // web process it shares with the main window may draw the main window's page once more,
        // a hair differently, as it does so.
        const auto overlay_handle = show_overlay_drawn(app, "overlay_over_main");
        ASSERT_TRUE(overlay_handle);
        hide_recording_overlay(app);
        ASSERT_TRUE(test_support::eventually([&] { return !session.viewable(*overlay_handle); }, kWait));
        // Drawn where it now is, with its page, and still: two captures a moment apart agree.
        std::vector<std::uint32_t> before;
        ASSERT_TRUE(test_support::eventually(
            [&] {
                auto first = session.capture(wanted);
                std::this_thread::sleep_for(500ms);
                before = session.capture(wanted);
                return !first.empty() && differing(first, before) == 0 &&
                       differing(before, std::vector<std::uint32_t>(before.size(), before.front())) > 0.02;
            },
            kWait))
            << "the main window's page never showed still on the screen";

        show_overlay(app, "recording");
        ASSERT_TRUE(test_support::eventually([&] { return session.viewable(*overlay_handle); }, kWait));
        EXPECT_TRUE(test_support::eventually([&] { return differing(before, session.capture(wanted)) > 0.01; }, kWait))
            << "the overlay never showed over the main window";

        hide_recording_overlay(app);
        ASSERT_TRUE(test_support::eventually([&] { return !session.viewable(*overlay_handle); }, kWait));
        std::vector<std::uint32_t> after;
        EXPECT_TRUE(test_support::eventually(
            [&] {
                after = session.capture(wanted);
                return differing(before, after) == 0;
            },
            5s))
            << differing(before, after) * 100 << " % of the main window's area differs after the overlay went";
    });
}

TEST_F(WebkitMainWindow, AnAdvancedSwitchClickedInThePageReachesTheSettingsFile) {
    update_settings([](AppSettings& s) { s.onboarding_completed = true; });
    flush_settings_store();
    ASSERT_FALSE(get_settings().start_hidden);
    test_support::PageAssets pages;
    pages.add("/test-locate.js", std::string(kLocator));
    pages.instrument("/index.html", "/test-locate.js");
    const fs::path file = data / "settings_store.json";
    const auto stored_start_hidden = [&]() -> std::optional<bool> {
        std::ifstream in(file);
        const auto json = common::ojson::parse(in, nullptr, false);
        if (json.is_discarded() || !json.contains("settings")) return std::nullopt;
        return json["settings"].value("start_hidden", false);
    };
    run(
        [&](shell::App& app) {
            auto main = app.get_window("main");
            ASSERT_TRUE(main && main->show());
            EXPECT_TRUE(called("main initialize_shortcuts")) << "onboarding is over";
            const common::ojson box = locate(*main, R"(input[role="switch"][aria-label="Start hidden"])", "",
                                             // The section is asked for again until the page listens and shows it.
                                             [&] { main->emit("open-section", "advanced"); });
            ASSERT_TRUE(box.is_object()) << "the Advanced page never showed the switch";
            EXPECT_EQ(stored_start_hidden(), std::optional<bool>(false));
            EXPECT_TRUE(click(*main, box));
            EXPECT_TRUE(called("main change_start_hidden_setting")) << "the click reached the switch";
            EXPECT_TRUE(test_support::eventually([&] { return stored_start_hidden() == std::optional<bool>(true); }, kWait))
                << "settings_store.json still says " << (stored_start_hidden() ? *stored_start_hidden() : -1);
        },
        pages.provider());
}

} // namespace
} // namespace corvane::webkit_test
