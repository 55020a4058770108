// The built pages in the real GTK/WebKitGTK windows, served from the assets compiled into the
// program, on a private X server with openbox: each page calls get_app_settings through the real
// bridge and draws (a snapshot of the web view is saved as PNG and must not be blank); the
// recording overlay never takes the keyboard focus, even when its cancel button is clicked; the
// review card's header moves its window; Copy reaches the X clipboard.
// A user who finished onboarding gets Home, with the shortcuts registered once; a switch of the
// Advanced page, clicked by the user, is stored in settings_store.json.
#include "actions/review_session.h"
#include "lib/main_window.h"
#include "overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/child_process.h"
#include "support/page_assets.h"
#include "support/paths.h"
#include "support/program_windows.h"
#include "support/x11_input.h"
#include "support/x11_session.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 30s;

// What a snapshot shows: how much of it differs from its corner, and how many colours it has.
struct Picture {
    double differing = 0;
    std::size_t colours = 0;
};

Picture look_at(const fs::path& png) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    Picture p;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
        const std::uint32_t corner = pixel(0, 0);
        std::set<std::uint32_t> colours;
        std::size_t differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto v = pixel(x, y);
                differing += v != corner;
                colours.insert(v);
            }
        p.differing = w * h ? double(differing) / double(w * h) : 0;
        p.colours = colours.size();
    }
    cairo_surface_destroy(s);
    return p;
}

bool drawn(const Picture& p) { return p.differing >= 0.02 && p.colours >= 8; }

class WebkitPages : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsStoreOptions store;
        store.key_file = data / "secret.key";
        open_settings_store(data.path(), store);
        fs::create_directories(shots);
    }
    void TearDown() override { close_settings_store(); }

    // Runs the program's three windows on GTK over the program's command table; `steps` runs on a
    // thread of its own while the loop runs, and the loop ends after it.
    void run(const std::function<void(shell::App&)>& steps, std::shared_ptr<const shell::AssetProvider> assets = {}) {
        test_support::ProgramWindows program;
        program.assets = std::move(assets);
        program.own_commands = [this](shell::App&, shell::IpcRequest& r) {
            {
                std::lock_guard lock(mu);
                calls.push_back(r.window_label + " " + r.command);
                if (r.command.starts_with("probe_")) probe_answers.push_back(r.args);
            }
            if (r.command.starts_with("probe_")) {
                r.responder.ok(nullptr);
                return true;
            }
            // The dictation itself is not running here: the cancel only has to arrive.
            if (r.command != "cancel_operation") return false;
            r.responder.ok(nullptr);
            return true;
        };
        auto code = test_support::run_program_windows(program, steps);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, 0) << "the steps did not finish in time";
    }

    bool called(const std::string& window_and_command, std::size_t times = 1) {
        return test_support::eventually(
            [&] {
                std::lock_guard lock(mu);
                return std::size_t(std::count(calls.begin(), calls.end(), window_and_command)) >= times;
            },
            kWait);
    }

    // Snapshots the window until the page has drawn something (or the wait ends); `again` runs
    // before each try (a show that came before the page listened is lost, as at any start-up).
    Picture snapshot_until_drawn(shell::Window& w, const std::string& name, const std::function<void()>& again = {}) {
        const fs::path png = shots / (name + ".png");
        Picture p;
        test_support::eventually(
            [&] {
                if (again) again();
                std::promise<common::Status> done;
                w.snapshot_png(png, [&done](common::Status st) { done.set_value(std::move(st)); });
                if (!done.get_future().get()) return false;
                p = look_at(png);
                return drawn(p);
            },
            kWait);
        return p;
    }

    test_support::X11Session session;
    test_support::TempDir data;
    fs::path shots = fs::path(VEMTRA_BINARY_DIR) / "ui-snapshots";
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<common::ojson> probe_answers; // what a test's probe in the page reported
};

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
        // The compact card is centred at the bottom of its 272 x 68 window; its cancel button is
        // the last 24 px square, 8 px from the card's end.
        const auto pos = overlay->outer_position();
        ASSERT_TRUE(pos);
        const int x = int(pos->x) + (272 - 216) / 2 + 216 - 8 - 12, y = int(pos->y) + 68 - 12 - 22;
        EXPECT_EQ(test_support::xdotool(session.display(), {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
        EXPECT_TRUE(called("recording_overlay cancel_operation")) << "the click reached the cancel button";
        EXPECT_EQ(session.focus_toplevel(), focused) << "clicking the overlay took the focus";
        EXPECT_EQ(test_support::xdotool(session.display(), {"type", "kept"}), 0);
        EXPECT_TRUE(test_support::eventually([&] { return entry.has_line("text kept"); }, kWait)) << "typing still reaches the entry";
    });
}

TEST_F(WebkitPages, TheReviewHeaderMovesTheCardAndCopyReachesTheClipboard) {
    run([&](shell::App& app) {
        app.state<ReviewSessionState>()->replace(ReviewSession{std::nullopt, "", std::pair<std::string, bool>("Copied text.", false)});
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
        const auto drag = [&] {
            EXPECT_EQ(xdo({"mousemove", x, y, "mousedown", "1", "sleep", "0.3"}), 0);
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
        // is up, and that drag does nothing; a hand would try again, and so does the test.
        bool dragged = false;
        for (int attempt = 0; attempt < 3 && !dragged; ++attempt) {
            drag();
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
        EXPECT_TRUE(test_support::eventually(
            [&] {
                test_support::TempDir out;
                test_support::ChildProcess xclip({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", session.display()}},
                                                 out.path());
                xclip.wait(5s);
                clip = xclip.out();
                return clip == "Copied text.";
            },
            kWait))
            << clip;
    });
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

// Answers "probe-locate" {selector} with "probe_located" {selector, box}: the box, in the window's
// pixels, of the first element that matches, or of the label around it (an input kept out of sight
// is clicked through its label), scrolled into view; null when none matches.
constexpr std::string_view kLocator = R"JS(
const api = window.__CORVANE__;
api.listen("probe-locate", ({ payload: { selector } }) => {
  const match = document.querySelector(selector);
  const element = match?.closest("label") ?? match;
  element?.scrollIntoView({ block: "center" });
  const r = element?.getBoundingClientRect();
  const box = r && r.width > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
  void api.invoke("probe_located", { selector, box });
});
)JS";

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
            const std::string selector = R"(input[role="switch"][aria-label="Start hidden"])";
            common::ojson box;
            const bool shown = test_support::eventually(
                [&] {
                    // The section is asked for again until the page listens and shows it.
                    main->emit("open-section", "advanced");
                    main->emit("probe-locate", {{"selector", selector}});
                    std::this_thread::sleep_for(100ms);
                    std::lock_guard lock(mu);
                    for (const auto& a : probe_answers)
                        if (a.value("selector", "") == selector && a["box"].is_object()) box = a["box"];
                    return box.is_object();
                },
                kWait);
            ASSERT_TRUE(shown) << "the Advanced page never showed the switch";
            EXPECT_EQ(stored_start_hidden(), std::optional<bool>(false));

            const auto window = main->native_handle();
            ASSERT_TRUE(window);
            const int x = int(box["x"].get<double>() + box["width"].get<double>() / 2);
            const int y = int(box["y"].get<double>() + box["height"].get<double>() / 2);
            EXPECT_EQ(test_support::xdotool(session.display(), {"mousemove", "--window", std::to_string(*window), std::to_string(x),
                                                                std::to_string(y), "click", "1"}),
                      0);
            EXPECT_TRUE(called("main change_start_hidden_setting")) << "the click reached the switch";
            EXPECT_TRUE(test_support::eventually([&] { return stored_start_hidden() == std::optional<bool>(true); }, kWait))
                << "settings_store.json still says " << (stored_start_hidden() ? *stored_start_hidden() : -1);
        },
        pages.provider());
}

} // namespace
} // namespace corvane
