// The tray and the recording overlay on a real desktop: GTK with an Ayatana indicator on Xvfb with
// openbox and a private session bus. The rendered GtkMenu is read back and clicked; the overlay is
// shown over a focused window without taking the focus from it.
#include "app_dirs.h"
#include "overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/backends/gtk_module.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/paths.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/x11_session.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "tray.h"

#include <gtest/gtest.h>

#include <thread>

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
            ASSERT_TRUE(create_tray_icon(app));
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

                       // A click on the overlay (its cancel button, say) leaves the focus where it is.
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

} // namespace
