#include "app/run.h"

#include "brand/brand.h"
#include "common/fatal.h"
#include "common/files.h"
#include "common/free_memory.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "app/app_context.h"
#include "app/core_init.h"
#include "app/exit_signals.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "command_table/registry.h"
#include "commands/shortcuts.h"
#include "logging/logging.h"
#include "platform/current_exe.h"
#include "platform/opener.h"
#include "platform/reexec.h"
#include "platform/scheme_handler.h"
#include "platform/portable.h"
#include "settings/settings.h"
#include "shell/backends/gtk_module.h"
#include "shell/backends/headless/headless_backend.h"
#include "shell/builder.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/updater.h"
#include "shell/window.h"
#include "windows/tray.h"
#include "app/signal_handle.h"
#include "app/startup_timing.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace corvane {
namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the end of the program waits for the settings changes still being written (each one
// syncs the disk; a slow disk takes a fraction of a second for each).
constexpr auto kSettingWritesAtExit = std::chrono::seconds(10);

// Builds the generated context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context build_context_on_big_stack() {
    struct Job {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;                     // guarded by mu
        std::optional<shell::Context> context; // guarded by mu
    };
    auto job = std::make_shared<Job>();
    auto started = common::spawn_detached("corvane-context", kLogTarget, kContextStackBytes,
                                          [job, assets = embedded_assets()]() mutable {
                                              std::optional<shell::Context> context;
                                              try {
                                                  context = build_app_context(std::move(assets));
                                              } catch (...) {
                                                  context.reset();
                                              }
                                              std::lock_guard l(job->mu);
                                              job->context = std::move(context);
                                              job->done = true;
                                              job->cv.notify_all();
                                          });
    if (!started) common::fatal(fmt::format("unable to create thread with 8MiB stack: {}", started.error()));
    std::unique_lock l(job->mu);
    job->cv.wait(l, [&] { return job->done; });
    if (!job->context) common::fatal("the generated shell `Context` panicked during creation");
    return std::move(*job->context);
}

// A fatal error is also written to the log and, while the program starts on a display (until the
// set-up step has finished), shown in a message dialog that says what failed and where the log is: a
// start from the desktop has no terminal for standard error. Before the application is built (no
// home folder, an instance folder that cannot serve, a shell that cannot be built) the dialog opens
// the display itself.
enum class StartPhase { BeforeApp, Starting, Started };
struct StartReport {
    StartPhase phase = StartPhase::BeforeApp;
    bool on_display = false;       // not a headless run
    std::weak_ptr<shell::App> app; // while Starting
    bool set_up = false;           // the set-up step has returned
    int pieces = 0;                // pieces of the start still under way on other threads
};
std::mutex g_report_mu;
StartReport g_start; // guarded by g_report_mu

bool on_main_thread() { return ::gettid() == ::getpid(); }

void report_fatal(std::string_view message) {
    common::log::error(kLogTarget, "{}", message);
    StartReport start;
    {
        std::lock_guard lock(g_report_mu);
        start = g_start;
    }
    const auto title = fmt::format("{} could not start", brand().name);
    const auto log_file = logging::current_log_file();
    const auto text = log_file ? fmt::format("{}\n\nThe log is {}", message, log_file->string()) : std::string(message);
    if (start.phase == StartPhase::Starting) {
        if (auto app = start.app.lock()) app->show_fatal_error(title, text);
    } else if (start.phase == StartPhase::BeforeApp && start.on_display && on_main_thread()) {
        shell::show_fatal_error_without_app(title, text);
    }
}

void report_fatal_errors(bool on_display) {
    {
        std::lock_guard lock(g_report_mu);
        g_start = StartReport{};
        g_start.on_display = on_display;
    }
    common::set_fatal_reporter(&report_fatal);
}

void starting(const std::shared_ptr<shell::App>& app) {
    std::lock_guard lock(g_report_mu);
    g_start.phase = StartPhase::Starting;
    g_start.app = app;
}

// The start is over once the set-up step and every piece begun during it have finished.
void finish_start_if_done() { // g_report_mu held
    if (g_start.phase != StartPhase::Starting || !g_start.set_up || g_start.pieces > 0) return;
    g_start.phase = StartPhase::Started;
    g_start.app.reset();
}

void set_up() {
    std::lock_guard lock(g_report_mu);
    g_start.set_up = true;
    finish_start_if_done();
}

common::Status register_scheme_for_this_copy(const std::string& scheme) {
    auto exe = platform::current_exe();
    if (!exe) return common::err(exe.error());
    platform::SchemeHandlerEntry entry{scheme, brand().binary_name + "-url-handler.desktop", brand().name, *exe};
    return platform::register_scheme_handler(entry);
}

// What a user whose data folder is on a file system without locks can do: the data folder must be
// on a local disk; the folder is chosen by the data home (XDG_DATA_HOME), or by where a portable
// copy stands.
std::string local_disk_advice(const std::filesystem::path& data_dir) {
    const std::string why = fmt::format("The data folder {} must be on a local disk: its file system cannot lock files",
                                        data_dir.string());
    if (is_portable())
        return fmt::format("{}. Move the program's folder, with its Data folder, to a local disk", why);
    return fmt::format("{}. To keep the data in another folder, start {} with XDG_DATA_HOME set to a folder on a local "
                       "disk (the data folder is then the folder {} in it)",
                       why, brand().name, brand().identifier);
}

} // namespace

std::function<void()> start_piece_begun() {
    {
        std::lock_guard lock(g_report_mu);
        ++g_start.pieces;
    }
    return [done = std::make_shared<std::once_flag>()] {
        std::call_once(*done, [] {
            std::lock_guard lock(g_report_mu);
            --g_start.pieces;
            finish_start_if_done();
        });
    };
}

void run(CliArgs args, int argc, char** argv) { run(std::move(args), std::vector<std::string>(argv, argv + argc)); }

void run(CliArgs args, std::vector<std::string> argv, StartupHooks startup_hooks) {
    common::fail_writes_past_file_size_limit();
    common::limit_allocator_arenas();
    const bool headless = is_headless(args);
    // On a display an older portable marker's upgrade is written on the blocking pool, since the
    // main thread shows the windows and never waits for the disk; a headless job, which may end at
    // once, writes it before it goes on.
    if (headless) force_portable_data_dir();
    else force_portable_data_dir([](std::function<void()> write) { common::blocking_pool().post(std::move(write)); });
    report_fatal_errors(!headless);
    // A hook left unset would skip its step without a word: the program does not start instead.
    if (const auto unset = unset_startup_hooks(startup_hooks); !unset.empty())
        common::fatal(fmt::format("start-up hooks not set: {}", fmt::join(unset, ", ")));
    // The data folder is made private before anything, the log first, is written into it; without
    // a home folder there is no place that is the user's own, and the program does not start.
    const auto data_dir = prepare_app_data_dir();
    if (!data_dir) common::fatal(fmt::format("Failed to initialize store: {}", data_dir.error()));
    auto console = logging::console_filter_from(std::getenv(logging::kLogFilterVariable));

    shell::AppBuilder builder;
    builder.args(argv);
    builder.plugin(shell::named_plugin("dialog"));
    builder.plugin(logging::logging_plugin(std::move(console), headless));
    if (!headless) {
        builder.plugin(shell::single_instance_plugin(
            [](shell::App& app, std::vector<std::string> second_args, std::string cwd) {
                on_second_instance(app, second_args, cwd);
            },
            *data_dir / "instance", {}, local_disk_advice(*data_dir)));
        builder.plugin(shell::deep_link_plugin(&register_scheme_for_this_copy));
    }
    builder.plugin(shell::named_plugin("fs"));
    builder.plugin(shell::named_plugin("process"));
    builder.plugin(shell::updater_plugin());
    builder.plugin(shell::named_plugin("os"));
    builder.plugin(shell::named_plugin("clipboard-manager"));
    builder.plugin(shell::named_plugin("macos-permissions"));
    builder.plugin(shell::opener_plugin(&platform::open_with_system));
    builder.plugin(shell::named_plugin("store"));
    builder.plugin(shell::named_plugin("global-shortcut"));
    builder.plugin(shell::named_plugin("autostart"));

    builder.manage(std::make_shared<CliArgs>(args));
    manage_startup_state(builder);

    builder.setup([hooks = std::move(startup_hooks), args = std::move(args), headless](shell::App& app) {
        auto st = setup_app(app, args, headless, hooks);
        if (st) set_up();
        return st;
    });
    builder.on_window_event([](shell::Window& window, shell::WindowEvent& event) {
        on_window_event(
            window, event,
            [&window] {
                if (auto app = window.app()) change_tray_icon(*app, TrayIconState::Idle);
            },
            [&window] {
                // Ends a key capture of the binding editor.
                if (auto app = window.app()) commands::stop_key_capture(*app);
            });
    });
    builder.invoke_handler(&ipc::invoke_handler);
    builder.on_run_event([](shell::App& app, shell::RunEvent event) {
        if (event == shell::RunEvent::Exit) release_at_exit(app);
    });

    shell::Context context = build_context_on_big_stack();
    std::unique_ptr<shell::Backend> backend;
    if (headless)
        backend = std::make_unique<shell::HeadlessBackend>();
    else {
        auto loaded = shell::load_gtk_backend();
        if (!loaded) common::fatal(fmt::format("error while building shell application: {}", loaded.error()));
        backend = std::move(*loaded);
    }
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) common::fatal(fmt::format("error while building shell application: {}", app.error()));
    // The log is open from here on: the phases before (the back end's libraries loaded, the
    // display opened) are in this one's time.
    log_startup_phase("application built");
    starting(*app);
    if (!headless) end_on_exit_signals(**app);

    const int code = (*app)->run();
    const bool restart = (*app)->restart_requested();
    std::fflush(stdout);
    if (!ipc::wait_for_setting_commands(kSettingWritesAtExit))
        common::log::warn(kLogTarget, "Settings changes were still being written at exit");
    (void)flush_settings_store(); // a failure is logged
    std::fflush(stderr);
    if (restart) {
        auto exe = platform::current_exe();
        const auto failed = exe ? platform::exec_replacing(*exe, argv) : common::Status(common::err(exe.error()));
        common::log::error(kLogTarget, "Failed to restart: {}", failed.error());
        ::_exit(1);
    }
    ::_exit(code);
}

} // namespace corvane
