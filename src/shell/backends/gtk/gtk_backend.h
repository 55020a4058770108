#pragma once
// The GTK 3 + WebKitGTK 4.1 back end. Pages come from the embedded assets through the custom secure
// scheme of page_policy.h, with the content-security policy as a response header. Pages reach the
// native side through a script message handler with replies that lives in an isolated script world
// of the main frame; the page's own world gets `window.__CORVANE__` with invoke(command, args) and
// listen(event, handler). Events reach pages by script evaluation. The windows of one data folder
// share one web process (their views are related to the first that lives).
#include "shell/backend.h"

#include <memory>

namespace corvane::shell {

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    std::string_view name() const override { return "gtk"; }
    // Fails when no display can be opened.
    common::Status init(const Context& context, BackendHost host) override;
    void run(std::function<void()> on_ready) override;
    void quit() override;
    void post(std::function<void()> task) override;
    common::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
    common::Result<std::vector<Monitor>> monitors() override;
    common::Result<LogicalPosition> cursor_position() override;
    common::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) override;
    void set_asset_folder(std::optional<std::filesystem::path> folder) override;
    void ask(NativeWindow* parent, const AskDialog& dialog, std::function<void(common::Result<bool>)> done) override;
    void show_fatal_error(const std::string& title, const std::string& message) override;
    void pick_file(NativeWindow* parent, const std::string& title, const std::vector<FileDialogFilter>& filters,
                   PickFileDone done) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace corvane::shell
