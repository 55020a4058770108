#include "windows/file_dialog.h"

#include "shell/app.h"

namespace corvane {

namespace {

class AppFileDialog final : public platform::FileDialog {
public:
    explicit AppFileDialog(std::shared_ptr<shell::App> app) : app_(std::move(app)) {}
    common::Result<std::optional<std::filesystem::path>> pick_file(const std::string& title,
                                                                  const std::vector<platform::FileFilter>& filters) override {
        std::vector<shell::FileDialogFilter> shell_filters;
        for (const auto& f : filters) shell_filters.push_back({f.name, f.extensions});
        return app_->pick_file(title, shell_filters);
    }

private:
    std::shared_ptr<shell::App> app_;
};

} // namespace

std::unique_ptr<platform::FileDialog> app_file_dialog(shell::App& app) {
    return std::make_unique<AppFileDialog>(app.shared_from_this());
}

} // namespace corvane
