// vemtra-ipc --data-dir DIR COMMAND [JSON]: runs one command the way the main window's page would,
// in a headless application over the data folder DIR, and prints the answer the page would get
// ({"status": "ok", "data": ...} or {"status": "error", "error": ...}). Exit code 0 for an ok
// answer, 1 for an error answer, 2 for a bad command line.
#include "common/files.h"
#include "common/json_out.h"
#include "common/strict_json.h"
#include "common/thread_pool.h"
#include "command_table/command_host.h"
#include "command_table/registry.h"
#include "app/app_context.h"
#include "windows/main_window.h"
#include "brand/brand.h"
#include "platform/autostart.h"
#include "platform/current_exe.h"
#include "settings/settings.h"
#include "shell/backends/headless/headless_backend.h"
#include "shell/builder.h"
#include "shell/plugins/single_instance.h"

#include <cstdio>
#include <string>
#include <thread>

namespace {

int usage() {
    std::fputs("usage: vemtra-ipc --data-dir DIR COMMAND [JSON]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    // As in the program: a write past the file-size limit fails with its error instead of ending the
    // process (and leaving a temporary file behind).
    common::fail_writes_past_file_size_limit();
    if (argc < 4 || argc > 5 || std::string(argv[1]) != "--data-dir") return usage();
    const std::filesystem::path data_dir = argv[2];
    const std::string command = argv[3];
    auto args = common::ojson::parse(argc == 5 ? argv[4] : "{}", nullptr, false);
    if (args.is_discarded()) {
        std::fputs("vemtra-ipc: the arguments are not JSON\n", stderr);
        return 2;
    }
    // Copying, comparing or writing a value recurses: one nested deeper than any command reads is
    // refused here, and the value is only ever moved on.
    if (auto depth = common::json::check_depth(args); !depth) {
        std::fprintf(stderr, "vemtra-ipc: the arguments nest too deeply: %s\n", depth.error().to_string().c_str());
        return 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    // The program that runs on the folder owns its settings and databases: a command from here would
    // write the whole settings record over the changes it has made. Two drivers take turns.
    auto folder = shell::InstanceFolderLock::take(data_dir / "instance");
    if (!folder) {
        std::fprintf(stderr, "vemtra-ipc: cannot run a command on the data folder %s: %s%s\n", data_dir.string().c_str(),
                     folder.error().reason.c_str(), folder.error().copy_runs ? "; quit the program first" : "");
        return 1;
    }
    open_settings_store(data_dir);

    auto backend = std::make_unique<shell::HeadlessBackend>();
    auto driver = backend->driver();
    shell::AppBuilder builder;
    builder.args({"vemtra-ipc"});
    builder.invoke_handler(ipc::invoke_handler);
    common::ojson answer;
    builder.setup([&](shell::App& app) -> common::Status {
        AppDirs dirs;
        dirs.data_dir = data_dir;
        // Starting at login starts the program beside the driver, as the program's own switch does.
        auto exe = platform::current_exe();
        app.manage(std::make_shared<platform::AutostartManager>(platform::AutostartManager::for_program(
            exe ? common::Result<std::filesystem::path>(exe->parent_path() / brand().binary_name) : exe)));
        if (auto st = ipc::manage_command_state(app, ipc::CommandHostOptions{dirs, nullptr, {}, nullptr}); !st) return st;
        shell::WindowConfig main;
        main.label = std::string(kMainWindowLabel);
        main.visible = false;
        if (auto w = app.create_window(main); !w) return common::err(w.error());
        common::spawn_named("corvane-ipc-call", "vemtra_ipc", [&, self = app.shared_from_this()] {
            answer = driver->invoke_and_wait(std::string(kMainWindowLabel), command, std::move(args), std::chrono::seconds(60));
            self->exit(0);
        }).detach();
        return {};
    });
    auto app = builder.build(build_app_context(embedded_assets()), std::move(backend));
    if (!app) {
        std::fprintf(stderr, "vemtra-ipc: %s\n", app.error().c_str());
        return 1;
    }
    (*app)->run();
    (void)flush_settings_store(); // a failure is logged
    std::printf("%s\n", common::dump_compact(answer).c_str());
    std::fflush(stdout);
    const bool ok = answer.is_object() && answer.value("status", "") == "ok";
    std::_Exit(ok ? 0 : 1);
}
