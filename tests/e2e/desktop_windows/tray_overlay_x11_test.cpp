// The tray and the recording overlay on a real desktop: GTK with an Ayatana indicator on Xvfb with
// openbox and a private session bus. The rendered GtkMenu is read back and clicked; the overlay is
// shown over a focused window without taking the focus from it. With its real page, the overlay
// (a transparent window around its card) is looked at on the screen without a compositing window
// manager, where the X server shows a transparent pixel black unless the window is cut to the
// card, and with one (xcompmgr) that starts and ends while the program runs; the screen is read
// from the root window (what the user sees), over a window of a known colour under the overlay.
#include "actions/review_selection.h"
#include "platform/app_dirs.h"
#include "app/tray_menu.h"
#include "app/window_events.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/backends/gtk_module.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/program_windows.h"
#include "support/screen_png.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/x11_session.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "windows/tray.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

// Last, and without the macros that name the program's types (common::Status): the X headers'
// macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef Status
#undef Bool

namespace {

using namespace corvane;
using Kind = shell::TrayMenuItem::Kind;

// Runs the GTK application on this thread and `body` on another once the loop is up; the body's
// failures are reported after the loop ended.
void run_on_desktop(const std::function<void(shell::App&)>& prepare, const std::function<void(shell::App&)>& body) {
    shell::Context context;
    context.config.product_name = "Vemtra";
    context.config.main_binary_name = "vemtra";
    context.config.identifier = "com.vemtra.app";
    context.assets = std::make_shared<shell::AssetProvider>();
    (void)context.assets->get("/"); // the back-end module takes the asset lookup from this program
    shell::AppBuilder builder;
    builder.args({"vemtra"});
    std::thread worker;
    builder.on_window_event([](shell::Window& window, shell::WindowEvent& event) { on_window_event(window, event, {}); });
    builder.setup([&](shell::App& app) -> common::Status {
        prepare(app);
        worker = std::thread([&app, &body] {
            body(app);
            app.exit(0);
        });
        return {};
    });
    auto backend = shell::load_gtk_backend();
    ASSERT_TRUE(backend) << backend.error();
    auto app = builder.build(context, std::move(*backend));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->run(), 0);
    if (worker.joinable()) worker.join();
}

struct DesktopRun : ::testing::Test {
    explicit DesktopRun(test_support::X11Session::Options options = {}) : session(options) {}
    test_support::X11Session session;
    test_support::TempDir data;
    void SetUp() override {
        open_settings_store(data.path());
        write_settings(default_app_settings());
    }
    void TearDown() override { close_settings_store(); }
    static void register_dirs(shell::App& app) {
        auto dirs = std::make_shared<AppDirs>();
        dirs->resource_dir = test_support::source_dir();
        app.manage<AppDirs>(dirs);
    }
};

using tray_on_x11 = DesktopRun;

TEST_F(tray_on_x11, RenderedMenuIsTheModelAndItsItemsAct) {
    auto [sender, commands] = common::channel<CoordinatorCommand>();
    run_on_desktop(
        [&](shell::App& app) {
            register_dirs(app);
            app.manage<TranscriptionCoordinator>(std::make_shared<TranscriptionCoordinator>(std::move(sender)));
        },
        [&](shell::App& app) {
            ASSERT_TRUE(create_tray_icon(app, on_tray_menu_event));
            auto tray = app.state<shell::Tray>();
            TrayMenuInputs in;
            in.labels = tray_labels_for("en");
            in.version_text = tray_version_text();
            auto rendered = tray->rendered_menu();
            ASSERT_TRUE(rendered);
            EXPECT_EQ(*rendered, build_tray_menu(in));

            change_tray_icon(app, TrayIconState::Recording);
            rendered = tray->rendered_menu();
            ASSERT_TRUE(rendered && rendered->size() == 10u);
            EXPECT_EQ((*rendered)[2].id, "cancel");
            EXPECT_EQ((*rendered)[2].text, "Cancel");
            EXPECT_EQ((*rendered)[8].kind, Kind::Separator);
            EXPECT_EQ((*rendered)[9].accelerator, "Ctrl+Q");

            EXPECT_EQ(tray->activate("version"), common::Result<bool>(false)) << "disabled";
            EXPECT_EQ(tray->activate("cancel"), common::Result<bool>(true));
            CoordinatorCommand c{CoordinatorCommand::ProcessingFinished{}};
            ASSERT_EQ(commands.recv_for(std::chrono::seconds(10), c), common::RecvStatus::Value);
            EXPECT_TRUE(std::holds_alternative<CoordinatorCommand::Cancel>(c.value));

            update_tray_menu(app, TrayIconState::Idle, "ja");
            rendered = tray->rendered_menu();
            ASSERT_TRUE(rendered);
            EXPECT_EQ(rendered->back().text, "終了");
            EXPECT_EQ((*rendered)[7].accelerator, "Ctrl+,");
        });
}

// ---- the desktop as the tests read it ---------------------------------------------------------

constexpr std::uint32_t kBehind = 0x3366cc;      // the colour of the window under the overlay
constexpr std::uint32_t kBehindRight = 0x33aa55; // the window under its right half, where there are two

// A test's own X connection: the window of a known colour, and what the server says of
// compositors and shapes.
class Desktop {
public:
    explicit Desktop(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) throw std::runtime_error("cannot open the test display");
    }
    ~Desktop() {
        if (behind_) XDestroyWindow(dpy_, behind_);
        XCloseDisplay(dpy_);
    }
    // A plain window of kBehind over the whole screen, under every other window.
    void put_window_behind() {
        const int screen = DefaultScreen(dpy_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = kBehind; // a 24-bit TrueColor screen: the pixel is the colour
        behind_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, unsigned(DisplayWidth(dpy_, screen)),
                                unsigned(DisplayHeight(dpy_, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(dpy_, behind_);
        XLowerWindow(dpy_, behind_);
        XSync(dpy_, False);
    }
    bool composited() {
        const Atom cm = XInternAtom(dpy_, fmt::format("_NET_WM_CM_S{}", DefaultScreen(dpy_)).c_str(), False);
        return XGetSelectionOwner(dpy_, cm) != None;
    }
    // Whether the window's bounding and input shapes are its own rectangle (not cut).
    bool whole(unsigned long window) {
        int count = 0, ordering = 0;
        bool whole = true;
        for (int kind : {ShapeBounding, ShapeInput}) {
            XRectangle* rects = XShapeGetRectangles(dpy_, window, kind, &count, &ordering);
            XWindowAttributes attrs{};
            XGetWindowAttributes(dpy_, window, &attrs);
            whole = whole && count == 1 && rects && rects[0].x == 0 && rects[0].y == 0 && rects[0].width == attrs.width &&
                    rects[0].height == attrs.height;
            if (rects) XFree(rects);
        }
        return whole;
    }

private:
    Display* dpy_;
    Window behind_ = 0;
};

using overlay_on_x11 = DesktopRun;

TEST_F(overlay_on_x11, ShowingTheOverlayLeavesTheFocusOnTheUsersWindow) {
    run_on_desktop([](shell::App&) {},
                   [&](shell::App& app) {
                       shell::WindowConfig c;
                       c.label = "editor";
                       c.title = "editor";
                       c.inner_size = {400, 300};
                       c.visible = true;
                       auto editor = app.create_window(c);
                       ASSERT_TRUE(editor);
                       const auto editor_id = (*editor)->native_handle();
                       ASSERT_TRUE(editor_id);
                       ASSERT_TRUE(test_support::wait_until([&] {
                           return session.active_window() == *editor_id && session.focus_toplevel() == *editor_id;
                       })) << "the test window has the focus";

                       create_recording_overlay(app);
                       auto overlay = app.get_window(kRecordingOverlayLabel);
                       ASSERT_TRUE(overlay);
                       show_overlay(app, "recording");
                       const auto overlay_id = overlay->native_handle();
                       ASSERT_TRUE(overlay_id);
                       ASSERT_TRUE(test_support::wait_until([&] { return session.viewable(*overlay_id); }));
                       show_overlay(app, "streaming"); // shown again: raised without activation
                       ASSERT_TRUE(overlay->is_visible());
                       EXPECT_EQ(session.active_window(), *editor_id);
                       EXPECT_EQ(session.focus_toplevel(), *editor_id);
                       const auto state = session.wm_state(*overlay_id);
                       EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
                       EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());

                       // A click on the overlay (its cancel button, say) leaves the focus where it is. (With
                       // a compositor: without one the overlay shows nothing and takes no click until its
                       // page has drawn its card, and this one has no page.)
                       Desktop desktop(session.display());
                       test_support::ChildProcess compositor({"/usr/bin/xcompmgr"}, {}, session.home() / "logs");
                       ASSERT_TRUE(test_support::wait_until([&] { return desktop.composited() && desktop.whole(*overlay_id); },
                                                            std::chrono::seconds(30)))
                           << "xcompmgr did not start, or the overlay did not take all of its window";
                       ASSERT_EQ(test_support::xdotool(session.display(),
                                                       {"mousemove", "--window", std::to_string(*overlay_id), "20", "20",
                                                        "click", "1"}),
                                 0);
                       EXPECT_FALSE(test_support::wait_until(
                           [&] { return session.active_window() != *editor_id || session.focus_toplevel() != *editor_id; },
                           std::chrono::seconds(1)))
                           << "the click moved the focus to the overlay";

                       hide_recording_overlay(app);
                       EXPECT_TRUE(test_support::wait_until([&] { return !session.viewable(*overlay_id); }));
                       EXPECT_EQ(session.active_window(), *editor_id);
                   });
}

// Where the overlay of that state belongs on the monitor under the pointer, in X's terms.
test_support::X11Session::Geometry overlay_belongs(shell::App& app, std::string_view state) {
    const auto size = overlay_size_for(state);
    const auto at = compute_overlay_position(app, size);
    EXPECT_TRUE(at);
    if (!at) return {};
    return {int(at->x), int(at->y), int(size.width), int(size.height)};
}

std::string shown(const test_support::X11Session::Geometry& g) {
    return fmt::format("{}x{} at ({}, {})", g.width, g.height, g.x, g.y);
}

// A dictation that could not start: the overlay, up for the recording, turns into the error card,
// which is larger and sits higher and further left, and goes later. The next recording overlay,
// made smaller and moved while hidden, must be where a recording overlay belongs for the whole
// dictation, not at the error card's corner.
TEST_F(overlay_on_x11, AfterAnErrorCardTheNextRecordingIsWhereItBelongs) {
    run_on_desktop([](shell::App&) {},
                   [&](shell::App& app) {
                       create_recording_overlay(app);
                       auto overlay = app.get_window(kRecordingOverlayLabel);
                       ASSERT_TRUE(overlay);
                       const auto id = overlay->native_handle();
                       ASSERT_TRUE(id);
                       // Shows the state and waits until the overlay is where it belongs (false when it never is).
                       const auto show = [&](std::string_view state) {
                           show_overlay(app, state);
                           const auto belongs = overlay_belongs(app, state);
                           const bool there = test_support::wait_until(
                               [&] { return session.viewable(*id) && session.geometry(*id) == belongs; },
                               std::chrono::seconds(3));
                           EXPECT_TRUE(there) << state << ": " << shown(session.geometry(*id)) << " instead of "
                                              << shown(belongs);
                           return there;
                       };
                       for (int dictation = 0; dictation < 2; ++dictation) {
                           ASSERT_TRUE(show("recording"));
                           ASSERT_TRUE(show("error"));
                           hide_recording_overlay(app);
                           ASSERT_TRUE(test_support::wait_until([&] { return !session.viewable(*id); }));
                           ASSERT_TRUE(show("recording"));
                           // It stays there while the user speaks.
                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                           EXPECT_EQ(shown(session.geometry(*id)), shown(overlay_belongs(app, "recording")));
                           hide_recording_overlay(app);
                           ASSERT_TRUE(test_support::wait_until([&] { return !session.viewable(*id); }));
                       }
                   });
}

// With the pointer near the bottom edge the card goes above it; when its page asks for the height
// of its content (480), the whole card, Apply at its bottom included, is still on the screen and
// still above the pointer: under a window manager that keeps windows on the screen, and on a bare
// X server, which keeps nothing there.
void grown_card_stays_on_screen(test_support::X11Session& session) {
    run_on_desktop([](shell::App&) {},
                   [&](shell::App& app) {
                       create_review_overlay(app);
                       auto card = app.get_window(kReviewOverlayLabel);
                       ASSERT_TRUE(card);
                       const auto id = card->native_handle();
                       ASSERT_TRUE(id);
                       const auto screen = session.screen();
                       const shell::LogicalPosition pointer{640, double(screen.height - 20)};
                       ASSERT_EQ(test_support::xdotool(session.display(),
                                                       {"mousemove", std::to_string(int(pointer.x)), std::to_string(int(pointer.y))}),
                                 0);
                       ASSERT_TRUE(test_support::wait_until([&] { return app.cursor_position() == pointer; }));
                       ASSERT_TRUE(show_review_overlay(app, "Teh cat sat.", false));
                       ASSERT_TRUE(test_support::wait_until([&] { return session.viewable(*id); }));

                       // What the page's window-size request does.
                       ASSERT_TRUE(card->set_size({420, 480}));
                       const test_support::X11Session::Geometry above{int(pointer.x) + 12, int(pointer.y) - 12 - 480, 420, 480};
                       EXPECT_TRUE(test_support::wait_until([&] { return session.geometry(*id) == above; },
                                                            std::chrono::seconds(3)))
                           << shown(session.geometry(*id)) << " instead of " << shown(above);
                       const auto g = session.geometry(*id);
                       EXPECT_LE(g.y + g.height, screen.height) << "the card's bottom edge is off the screen";
                   });
}

using review_card_on_x11 = DesktopRun;
TEST_F(review_card_on_x11, NearTheBottomEdgeTheGrownCardStaysOnScreen) { grown_card_stays_on_screen(session); }

struct BareDesktopRun : DesktopRun {
    BareDesktopRun() : DesktopRun({false, true}) {}
};
using review_card_on_bare_x11 = BareDesktopRun;
TEST_F(review_card_on_bare_x11, NearTheBottomEdgeTheGrownCardStaysOnScreen) { grown_card_stays_on_screen(session); }

// ---- the overlay with and without a compositor ------------------------------------------------

using namespace std::chrono_literals;
using Geometry = test_support::X11Session::Geometry;

constexpr int kEdge = 4;                    // the band along the overlay's edges: margin in every state
constexpr auto kWait = 30s;

// What the screen shows of the overlay window: its edge band, and whether its card is drawn.
struct OverlayOnScreen {
    std::size_t edge = 0, edge_black = 0, edge_behind = 0; // pixels of the edge band
    bool card_drawn = false;                                // the middle shows neither black nor what is behind
    std::string text() const {
        return fmt::format("edge band: {} pixels, {} black, {} of the window behind; card drawn: {}", edge, edge_black,
                           edge_behind, card_drawn);
    }
};

OverlayOnScreen look(test_support::X11Session& session, const Geometry& at) {
    const auto pixels = session.capture(at);
    OverlayOnScreen s;
    if (pixels.size() != std::size_t(at.width) * std::size_t(at.height)) return s;
    std::size_t middle_other = 0;
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) {
            const auto p = pixels[std::size_t(y) * std::size_t(at.width) + std::size_t(x)];
            const bool edge = x < kEdge || y < kEdge || x >= at.width - kEdge || y >= at.height - kEdge;
            if (edge) {
                ++s.edge;
                s.edge_black += p == 0;
                s.edge_behind += p == kBehind;
            } else if (std::abs(x - at.width / 2) < 20 && std::abs(y - at.height / 2) < 6) {
                middle_other += p != 0 && p != kBehind && p != kBehindRight;
            }
        }
    s.card_drawn = middle_other > 100;
    return s;
}

using overlay_compositor = DesktopRun;

// Without a compositor the overlay shows its card and, around it, the window under it, never black;
// a compositor that starts later finds the window whole (its page's transparency does the rest),
// and once it ends the window is cut to its card again.
TEST_F(overlay_compositor, TheMarginShowsTheWindowsUnderTheOverlayWithAndWithoutACompositor) {
    Desktop desktop(session.display());
    desktop.put_window_behind();
    ASSERT_FALSE(desktop.composited()) << "openbox composites nothing";
    test_support::ProgramWindows program;
    auto code = test_support::run_program_windows(program, [&](shell::App& app) {
        auto overlay = app.get_window(kRecordingOverlayLabel);
        ASSERT_TRUE(overlay);
        const auto handle = overlay->native_handle();
        ASSERT_TRUE(handle);
        // Shown, drawn and still: two looks agree (a look while the card still appears is not the one).
        const auto shown_still = [&](const auto& fits) {
            OverlayOnScreen last;
            show_overlay(app, "recording");
            const bool ok = test_support::eventually(
                [&] {
                    if (!session.viewable(*handle)) {
                        show_overlay(app, "recording"); // a show that came before the page listened
                        return false;
                    }
                    const auto at = session.geometry(*handle);
                    last = look(session, at);
                    std::this_thread::sleep_for(300ms);
                    const auto again = look(session, at);
                    return last.card_drawn && last.text() == again.text() && fits(last);
                },
                kWait);
            return std::pair{ok, last};
        };

        auto [cut, seen] = shown_still([](const OverlayOnScreen& s) { return s.edge_behind == s.edge; });
        EXPECT_TRUE(cut) << "without a compositor: " << seen.text();
        EXPECT_FALSE(desktop.whole(*handle)) << "the window is cut to its card";

        auto compositor = std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/xcompmgr"}, std::map<std::string, std::optional<std::string>>{},
            session.home() / "logs");
        ASSERT_TRUE(test_support::eventually([&] { return desktop.composited(); }, kWait)) << "xcompmgr did not start";
        auto [blended, with_compositor] = shown_still([&](const OverlayOnScreen& s) { return desktop.whole(*handle) && s.edge_black == 0; });
        EXPECT_TRUE(blended) << "with a compositor the window is whole and its margin not black: " << with_compositor.text();
        EXPECT_GT(with_compositor.edge_behind, with_compositor.edge / 2) << "the margin shows the window behind";

        compositor.reset();
        ASSERT_TRUE(test_support::eventually([&] { return !desktop.composited(); }, kWait)) << "xcompmgr did not end";
        std::tie(cut, seen) = shown_still([](const OverlayOnScreen& s) { return s.edge_behind == s.edge; });
        EXPECT_TRUE(cut) << "once the compositor has gone: " << seen.text();
        EXPECT_FALSE(desktop.whole(*handle));
        hide_recording_overlay(app);
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the steps did not finish in time";
}

// ---- what the screen shows while the overlay comes and goes ----------------------------------

// Two plain windows under every other one, side by side, their edge under the middle of the
// overlay: the left one of kBehind, the right one of kBehindRight.
class WindowsBehind {
public:
    explicit WindowsBehind(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) throw std::runtime_error("cannot open the test display");
        const int screen = DefaultScreen(dpy_);
        const int width = DisplayWidth(dpy_, screen), height = DisplayHeight(dpy_, screen);
        left_ = plain(0, width / 2, height, kBehind);
        right_ = plain(width / 2, width - width / 2, height, kBehindRight);
        XSync(dpy_, False);
    }
    ~WindowsBehind() {
        XDestroyWindow(dpy_, left_);
        XDestroyWindow(dpy_, right_);
        XCloseDisplay(dpy_);
    }

private:
    Window plain(int x, int width, int height, std::uint32_t colour) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour; // a 24-bit TrueColor screen: the pixel is the colour
        const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, 0, unsigned(width), unsigned(height), 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(dpy_, w);
        XLowerWindow(dpy_, w);
        return w;
    }
    Display* dpy_;
    Window left_ = 0, right_ = 0;
};

// Reads an area of the screen from the root window, one picture after the other as fast as the
// server answers, on a connection of its own, until stopped: what a user sees frame by frame.
// Counts, for each step the test names, the pictures read and those with black pixels, and keeps
// the blackest one.
class ScreenFrames {
public:
    ScreenFrames(const std::string& display, Geometry area) : area_(area), dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) throw std::runtime_error("cannot open the test display");
        reader_ = std::thread([this] { read(); });
    }
    ~ScreenFrames() { stop(); }
    void stop() {
        running_ = false;
        if (reader_.joinable()) reader_.join();
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    // Names what happens from now on, for the pictures read while it does.
    void now(std::string step) {
        std::lock_guard l(mu_);
        step_ = std::move(step);
    }
    struct Step {
        std::size_t frames = 0, black_frames = 0, most_black = 0;
        std::vector<std::uint32_t> worst; // the blackest picture
    };
    std::map<std::string, Step> seen() {
        std::lock_guard l(mu_);
        return seen_;
    }
    const Geometry& area() const { return area_; }

private:
    void read() {
        while (running_) {
            XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), area_.x, area_.y, unsigned(area_.width),
                                      unsigned(area_.height), AllPlanes, ZPixmap);
            if (!image) continue;
            std::vector<std::uint32_t> pixels(std::size_t(area_.width) * std::size_t(area_.height));
            std::size_t black = 0;
            for (int y = 0; y < area_.height; ++y)
                for (int x = 0; x < area_.width; ++x) {
                    const auto p = std::uint32_t(XGetPixel(image, x, y)) & 0xffffffu;
                    pixels[std::size_t(y) * std::size_t(area_.width) + std::size_t(x)] = p;
                    black += p == 0;
                }
            XDestroyImage(image);
            std::lock_guard l(mu_);
            auto& step = seen_[step_];
            ++step.frames;
            if (black == 0) continue;
            ++step.black_frames;
            if (black > step.most_black) {
                step.most_black = black;
                step.worst = std::move(pixels);
            }
        }
    }
    Geometry area_;
    Display* dpy_;
    std::atomic<bool> running_{true};
    std::thread reader_;
    std::mutex mu_;
    std::string step_;                  // guarded by mu_
    std::map<std::string, Step> seen_;  // guarded by mu_
};

// No picture the frames read had a black pixel; else the blackest one of each step is kept as
// `name`_<step>.png in build/screenshots/overlay-frames.
void expect_no_black(ScreenFrames& frames, const std::string& name) {
    frames.stop();
    std::size_t pictures = 0, black = 0;
    std::string steps;
    for (const auto& [step, seen] : frames.seen()) {
        pictures += seen.frames;
        black += seen.black_frames;
        if (seen.black_frames == 0) continue;
        steps += fmt::format("\n  {}: {} of {} pictures, at most {} black pixels", step, seen.black_frames, seen.frames,
                             seen.most_black);
        std::string file = name + "_" + step + ".png";
        std::replace(file.begin(), file.end(), ' ', '_');
        (void)test_support::save_png(seen.worst, frames.area(), std::filesystem::path(VEMTRA_BINARY_DIR) / "screenshots/overlay-frames" / file);
    }
    EXPECT_GT(pictures, 100u) << "the screen was read too seldom to see a flash";
    EXPECT_EQ(black, 0u) << black << " of " << pictures << " pictures showed black while:" << steps;
}

using overlay_frames = DesktopRun;

// Without a compositor, under openbox, over two windows: no picture of the screen, read again and
// again while the recording overlay shows, changes its card, grows, and hides, and while the review
// card shows and hides, has a black pixel (a window cut to its card before the card is drawn shows
// black there, and so does a frame of the window manager's that the window has left).
TEST_F(overlay_frames, NoPictureOfTheScreenShowsBlackWhileTheOverlaysComeAndGo) {
    WindowsBehind behind(session.display());
    test_support::ProgramWindows program;
    auto code = test_support::run_program_windows(program, [&](shell::App& app) {
        auto overlay = app.get_window(kRecordingOverlayLabel);
        auto review = app.get_window(kReviewOverlayLabel);
        ASSERT_TRUE(overlay && review);
        const auto handle = overlay->native_handle();
        const auto review_handle = review->native_handle();
        ASSERT_TRUE(handle && review_handle);
        // The card of the state is on the screen (shown again while the page did not listen yet).
        const auto card_on_screen = [&](std::string_view state) {
            return test_support::eventually(
                [&] {
                    if (!session.viewable(*handle)) return false;
                    if (look(session, session.geometry(*handle)).card_drawn) return true;
                    show_overlay(app, state);
                    return false;
                },
                kWait);
        };
        const auto gone = [&](unsigned long window) {
            return test_support::eventually([&] { return !session.viewable(window); }, kWait);
        };
        show_overlay(app, "recording");
        ASSERT_TRUE(card_on_screen("recording")) << "the overlay's page never drew";
        hide_recording_overlay(app);
        ASSERT_TRUE(gone(*handle));

        // Every place the overlay's windows take at the bottom of the screen, and some room around.
        const auto biggest = overlay_belongs(app, "error");
        const Geometry area{biggest.x - 40, biggest.y - 40, biggest.width + 80, biggest.height + 40};
        ScreenFrames frames(session.display(), area);
        const auto pause = [] { std::this_thread::sleep_for(300ms); };
        for (int round = 0; round < 3; ++round) {
            frames.now("recording shows");
            show_overlay(app, "recording");
            ASSERT_TRUE(card_on_screen("recording"));
            pause();
            frames.now("transcribing");
            show_overlay(app, "transcribing");
            pause();
            frames.now("a hint takes its place");
            show_overlay_hint(app, "pasteNotTaken", std::nullopt, 60000, true);
            pause();
            frames.now("the hint hides");
            hide_recording_overlay(app);
            ASSERT_TRUE(gone(*handle));
            pause();
            frames.now("recording shows again");
            show_overlay(app, "recording");
            ASSERT_TRUE(card_on_screen("recording"));
            pause();
            frames.now("the error card takes its place");
            show_overlay(app, "error");
            pause();
            frames.now("the error card hides");
            hide_recording_overlay(app);
            ASSERT_TRUE(gone(*handle));
            pause();
        }
        expect_no_black(frames, "recording_overlay");
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the steps did not finish in time";
}

// The same for the review card (a window of its own, with round corners), shown by the pointer
// over both windows and closed, twice.
TEST_F(overlay_frames, NoPictureOfTheScreenShowsBlackWhileTheReviewCardComesAndGoes) {
    WindowsBehind behind(session.display());
    test_support::ProgramWindows program;
    auto code = test_support::run_program_windows(program, [&](shell::App& app) {
        auto review = app.get_window(kReviewOverlayLabel);
        ASSERT_TRUE(review);
        const auto handle = review->native_handle();
        ASSERT_TRUE(handle);
        const auto screen = session.screen();
        const shell::LogicalPosition pointer{double(screen.width / 2 - 200), 60};
        ASSERT_EQ(test_support::xdotool(session.display(),
                                        {"mousemove", std::to_string(int(pointer.x)), std::to_string(int(pointer.y))}),
                  0);
        ASSERT_TRUE(test_support::wait_until([&] { return app.cursor_position() == pointer; }));
        // Its page has drawn: the middle of its window shows neither black nor what is behind.
        const auto drawn_on_screen = [&] {
            return test_support::eventually(
                [&] { return session.viewable(*handle) && look(session, session.geometry(*handle)).card_drawn; }, kWait);
        };
        const auto gone = [&] { return test_support::eventually([&] { return !session.viewable(*handle); }, kWait); };
        ASSERT_TRUE(show_review_overlay(app, "Teh cat sat on the mat.", false));
        ASSERT_TRUE(drawn_on_screen()) << "the review card's page never drew";
        (void)review->hide();
        ASSERT_TRUE(gone());

        const Geometry area{int(pointer.x), int(pointer.y), 420 + 40, 480 + 40};
        ScreenFrames frames(session.display(), area);
        for (int round = 0; round < 3; ++round) {
            frames.now("the card shows");
            ASSERT_TRUE(show_review_overlay(app, "Teh cat sat on the mat.", false));
            ASSERT_TRUE(drawn_on_screen());
            std::this_thread::sleep_for(500ms);
            frames.now("the card closes");
            (void)review->hide();
            ASSERT_TRUE(gone());
            std::this_thread::sleep_for(300ms);
        }
        expect_no_black(frames, "review_card");
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the steps did not finish in time";
}

} // namespace
