#include "windows/main_window.h"

#include "brand/brand.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "platform/portable.h"
#include "shell/app.h"
#include "shell/window.h"

namespace corvane {

shell::WindowConfig main_window_config() {
    shell::WindowConfig c;
    c.label = std::string(kMainWindowLabel);
    c.url = "/";
    c.title = brand().name;
    c.inner_size = {680, 570};
    c.min_inner_size = shell::LogicalSize{380, 64};
    c.resizable = true;
    c.maximizable = true;
    c.visible = false;
    c.decorations = false;
    c.data_directory = webview_data_dir();
    return c;
}

void show_main_window(shell::App& app) {
    auto window = app.get_window(kMainWindowLabel);
    if (!window) {
        common::log::error(kLogTarget, "Main window not found. Webview labels: {}",
                           common::debug_str_list(app.window_labels()));
        return;
    }
    const auto visible = window->is_visible();
    const bool was_hidden = visible && !*visible;
    if (auto st = window->unminimize(); !st)
        common::log::error(kLogTarget, "Failed to unminimize webview window: {}", st.error());
    if (auto st = window->show(); !st) common::log::error(kLogTarget, "Failed to show webview window: {}", st.error());
    if (was_hidden) app.emit("main-window-opened", nullptr);
    if (auto st = window->set_focus(); !st) common::log::error(kLogTarget, "Failed to focus webview window: {}", st.error());
}

} // namespace corvane
