#pragma once
// The built program on a private X server, with a private home folder of its own: launches it with
// arguments and extra environment, and reads its log file.
#include "common/files.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/x11_windows.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The main window on screen: the toolkit also names its hidden group-leader window after the
// program, so the one that is viewable.
inline bool main_window_shown(X11Windows& windows) {
    for (auto w : windows.find("Vemtra"))
        if (windows.viewable(w)) return true;
    return false;
}

class ProgramOnADisplay : public ::testing::Test {
protected:
    std::map<std::string, std::optional<std::string>> env() {
        return {{"DISPLAY", x_.display()},
                {"HOME", home_.path().string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                // The private folder first; the system's own after it (GTK finds the image formats
                // of icons through the MIME database there).
                {"XDG_DATA_DIRS", (home_ / "system").string() + ":/usr/share"},
                {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                {"CORVANE_LOG", std::nullopt},
                {"CORVANE_REGISTER_DEEP_LINK", std::nullopt}};
    }
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> args,
                                         std::map<std::string, std::optional<std::string>> extra = {}) {
        args.insert(args.begin(), (test_support::binary_dir() / "vemtra").string());
        auto vars = env();
        for (auto& [k, v] : extra) vars[k] = std::move(v);
        return std::make_unique<ChildProcess>(std::move(args), vars, home_.path());
    }
    std::string log_text() { return common::read_file(log_file_).value_or(""); }
    bool log_has(const std::string& piece) { return log_text().find(piece) != std::string::npos; }

    test_support::Xvfb x_;
    test_support::PrivateDesktopHome home_;
    std::filesystem::path log_file_ = home_ / "data" / "com.vemtra.app" / "logs" / "vemtra.log";
};

} // namespace test_support
