#include "support/program_windows.h"

#include "actions/review_session.h"
#include "phrases/phrases.h"
#include "command_table/registry.h"
#include "app/app_context.h"
#include "app/core_init.h"
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "windows/main_window.h"
#include "managers/history/history_manager.h"
#include "managers/usage/usage_counter.h"
#include "windows/overlay.h"
#include "platform/x11/desktop.h"
#include "settings/settings.h"
#include "shell/builder.h"
#include "support/gtk_app.h"
#include "support/wait.h"

#include <fmt/core.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

using namespace corvane;

common::Status manage_home_stores(shell::App& app, const std::filesystem::path& data_dir) {
    auto history = HistoryManager::create_for(app, data_dir);
    if (!history) return common::err(history.error());
    auto phrases = create_phrase_manager(data_dir);
    if (!phrases) return common::err(phrases.error());
    app.manage<HistoryManager>(*history);
    app.set_asset_folder((*history)->recordings_dir());
    app.manage<PhraseManager>(*phrases);
    app.manage<UsageCounter>(UsageCounter::start_for(app, data_dir));
    return {};
}

// On a connection that goes with the application, not the program's process-wide one, which
// would outlive the test's X server.
common::Status start_text_delivery_on_display(shell::App& app) {
    const char* display = std::getenv("DISPLAY");
    auto desktop = platform::x11::open_desktop(display ? display : "");
    if (!desktop) return common::err(desktop.error());
    DeliveryEnv env;
    env.desktop = std::move(*desktop);
    app.manage(std::make_shared<TextDelivery>(std::move(env)));
    return ensure_keyboard_simulator(app);
}

} // namespace

BenchDesktop::BenchDesktop() {
    env_.set("DISPLAY", x_.display()).set("NO_AT_BRIDGE", "1").set("HOME", home_.path().string());
    SettingsStoreOptions store;
    store.key_file = home_ / "secret.key";
    open_settings_store(data_dir(), store);
}

BenchDesktop::~BenchDesktop() { close_settings_store(); }

void seed_onboarded_user(const std::filesystem::path& data_dir, int dictations) {
    update_settings([](AppSettings& s) {
        s.onboarding_completed = true;
        s.history_limit = 100;
    });
    HistoryEnv env;
    env.data_dir = data_dir;
    env.settings = [] { return get_settings(); };
    auto history = HistoryManager::create(std::move(env));
    if (!history) throw std::runtime_error(history.error());
    for (int i = 0; i < dictations; ++i)
        (void)(*history)->save_entry(fmt::format("vemtra-{}.wav", 1765900000 + i),
                                     fmt::format("Dictation number {} of the seeded history, a sentence or two long.", i), false,
                                     std::nullopt, std::nullopt);
    flush_settings_store();
}

common::Result<int> run_program_windows(const ProgramWindows& options, const std::function<void(shell::App&)>& steps) {
    shell::AppBuilder builder;
    builder.args({"vemtra"});
    builder.invoke_handler([own = options.own_commands](shell::App& app, shell::IpcRequest& r) {
        if (own && own(app, r)) return true;
        return ipc::invoke_handler(app, r);
    });
    builder.setup([&options](shell::App& app) -> common::Status {
        app.manage(std::make_shared<ReviewSessionState>());
        if (options.data_dir)
            if (auto st = manage_home_stores(app, *options.data_dir); !st) return st;
        if (options.models)
            if (auto st = init_speech_models(app, *options.models); !st) return st;
        if (options.text_delivery)
            if (auto st = start_text_delivery_on_display(app); !st) return st;
        if (auto w = app.create_window(main_window_config()); !w) return common::err(w.error());
        create_recording_overlay(app);
        create_review_overlay(app);
        if (options.show_main) show_main_window(app);
        return {};
    });
    std::atomic<bool> made{false};
    std::thread worker;
    auto code = run_on_gtk(builder, build_app_context(options.assets ? options.assets : embedded_assets()), [&](shell::App& app) {
        worker = std::thread([&app, &steps, &made] {
            // The windows are made by the set-up step, once the loop runs.
            made = wait_until([&] { return app.get_window(kReviewOverlayLabel) != nullptr; }, std::chrono::seconds(30));
            if (made) steps(app);
            app.exit(0);
        });
    }, options.limit);
    if (worker.joinable()) worker.join();
    if (code && !made) return common::err("the program's windows were never created");
    return code;
}

} // namespace test_support
