#pragma once
// The program's windows on GTK over the program's own command table (the real bridge), as its
// set-up step makes them: the main window (hidden until shown), the recording overlay and the
// review card. With a data folder, what Home reads comes from the program's stores on it: history,
// phrases and usage counts; with model options, the model commands run on the program's model and
// transcription managers made on them. The settings store is the caller's to open.
#include "common/result.h"
#include "managers/model/model_manager.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace test_support {

struct ProgramWindows {
    // The pages; none: the compiled-in ones.
    std::shared_ptr<const corvane::shell::AssetProvider> assets;
    // Sees every call first and answers the caller's own commands (a benchmark's reports, stand-ins
    // for work that does not run here); false hands the call to the program's command table.
    std::function<bool(corvane::shell::App&, corvane::shell::IpcRequest&)> own_commands;
    std::optional<std::filesystem::path> data_dir;
    // The speech-model side as the program makes it, on these options (its folders, model table,
    // download settings); none: not made, and the commands that need it answer an error.
    std::optional<corvane::ModelManagerOptions> models;
    // Shown by the set-up step, as for a user who starts the program.
    bool show_main = false;
    // Text delivery on the display of DISPLAY with its keyboard simulator, as the program's start
    // makes them (on a connection of the windows' own); without it the main window's page says
    // that typing is not set up.
    bool text_delivery = false;
    std::chrono::milliseconds limit = std::chrono::seconds(120);
};

// A private X server and home folder for benchmarks of the program's windows, with the program's
// settings store open on the data folder in that home (DISPLAY, HOME and NO_AT_BRIDGE point at them
// for the life of the object).
class BenchDesktop {
public:
    BenchDesktop();
    ~BenchDesktop();
    BenchDesktop(const BenchDesktop&) = delete;
    BenchDesktop& operator=(const BenchDesktop&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path data_dir() const { return home_ / "data"; }

private:
    TempDir home_;
    Xvfb x_;
    ScopedEnv env_;
};

// Makes the data folder that of a user who finished onboarding and dictated a while: the settings
// (in the settings store, which must be open on the folder) say so and the history holds
// `dictations` entries.
void seed_onboarded_user(const std::filesystem::path& data_dir, int dictations = 40);

// Runs the windows' loop on this thread and `steps` on a thread of its own once the windows exist;
// the loop ends after the steps. Answers the exit code (0: the steps finished within the limit), or
// why the windows could not be made.
common::Result<int> run_program_windows(const ProgramWindows& options,
                                        const std::function<void(corvane::shell::App&)>& steps);

} // namespace test_support
