#pragma once
// The start-up steps that reach a whole subsystem and that the tests of the set-up step stand in
// for: each of them starts the speech engine, the managers over the audio host, the X11 key grabs,
// the tray icon, a network fetch or a long load on a thread of its own, which a test of the step's
// order and timing cannot run. Everything else the start does is a plain call. The program fills
// every hook (default_startup_hooks) and does not start while one is unset (unset_startup_hooks);
// a test of single start-up steps sets only the hooks those steps call.
#include "common/result.h"
#include "startup/cli.h"
#include "startup/deep_link.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

using StartupStep = std::function<void(shell::App&)>;
using FallibleStartupStep = std::function<common::Status(shell::App&)>;
using CliJobStep = std::function<int(shell::App&, const CliArgs&)>;
using DictionaryRebuild =
    std::function<void(const std::filesystem::path& dictionaries_dir, const std::vector<std::string>& enabled_packs)>;
using Warmup = std::function<void()>;

// The hooks, in the order the set-up step calls them: X(type, name). The struct and the check of
// unset hooks are both made from this one list.
//  - init_headless: headless run; creates and registers ModelManager and TranscriptionManager,
//    initialises the native speech library's back ends and applies the accelerator settings. An
//    error ends the process with its text ("Failed to initialize model manager: ...") and code 101.
//  - run_cli_job: headless run; the command-line job, returning the process's exit code.
//  - initialize_app_core: normal run; every manager, the databases, autostart and the overlays. An
//    error ends the process with its text and exit code 101.
//  - initialize_shortcuts: starts the key bindings once the main window exists.
//  - import_link: takes one link of the program's scheme (phrase-pack import, which may fetch the
//    pack); runs as a task of its own.
//  - rebuild_dictionaries: rebuilds the dictionary word list from the enabled packs in the
//    dictionaries folder (on the blocking pool).
//  - grammar_prewarm, accelerator_warmup: loads run on detached threads of their own.
//  - create_tray_icon: builds the tray icon; a failure is logged and the program runs without it.
//    Called once, after the main window is shown (building the icon holds the main thread up to a
//    quarter of a second, and the window's page needs it meanwhile), or before the decision about
//    the main window when that decision asks whether the desktop shows the icon.
#define CORVANE_STARTUP_HOOKS(X)                                                                                 \
    X(FallibleStartupStep, init_headless)                                                                        \
    X(CliJobStep, run_cli_job)                                                                                   \
    X(FallibleStartupStep, initialize_app_core)                                                                  \
    X(StartupStep, initialize_shortcuts)                                                                         \
    X(LinkHandler, import_link)                                                                                  \
    X(DictionaryRebuild, rebuild_dictionaries)                                                                   \
    X(Warmup, grammar_prewarm)                                                                                   \
    X(Warmup, accelerator_warmup)                                                                                \
    X(StartupStep, create_tray_icon)

struct StartupHooks {
#define CORVANE_STARTUP_HOOK_MEMBER(type, name) type name;
    CORVANE_STARTUP_HOOKS(CORVANE_STARTUP_HOOK_MEMBER)
#undef CORVANE_STARTUP_HOOK_MEMBER
};

// The names of the hooks that are not set, in the order above; empty when every one is.
std::vector<std::string_view> unset_startup_hooks(const StartupHooks& hooks);

} // namespace corvane
