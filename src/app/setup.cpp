#include "app/setup.h"

#include "common/fatal.h"
#include "common/log.h"
#include "common/redact.h"
#include "common/thread_pool.h"
#include "app/core_init.h"
#include "app/startup_timing.h"
#include "command_table/typed_event_table.h"
#include "startup/deep_link.h"
#include "windows/main_window.h"
#include "logging/logging.h"
#include "windows/overlay.h"
#include "windows/tray.h"
#include "platform/consent.h"
#include "platform/portable.h"
#include "shell/app.h"
#include "shell/window.h"

#include <fmt/core.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {
// A detached thread; failing to create one stops start-up.
void start_detached(std::string name, std::function<void()> body) {
    try {
        common::spawn_named(std::move(name), kLogTarget, std::move(body)).detach();
    } catch (const std::system_error& e) {
        common::fatal(fmt::format("failed to spawn thread: {}", e.what()));
    }
}

// What the start prepares that the main window does not wait for: registering the link scheme
// runs the desktop's tools and waits for them, and the dictionary is built from its packs; both on
// the blocking pool, so the main thread shows the window and serves its page meanwhile.
void start_background_preparation(shell::App& app, std::filesystem::path dictionaries,
                                  std::vector<std::string> enabled_packs, const StartupHooks& hooks) {
    auto& pool = common::blocking_pool();
    pool.post([self = app.shared_from_this()] { ensure_deep_link_registration(*self); });
    pool.post([dictionaries = std::move(dictionaries), packs = std::move(enabled_packs),
               rebuild = hooks.rebuild_dictionaries] {
        std::error_code ec;
        std::filesystem::create_directories(dictionaries, ec);
        rebuild(dictionaries, packs);
    });
}

// Builds the tray icon the first time it is called (and hides it when the program runs without
// one), then nothing: the start calls it where the icon is first needed.
std::function<void()> tray_icon_maker(shell::App& app, bool no_tray, StartupStep create) {
    auto made = std::make_shared<bool>(false);
    return [weak = app.weak_from_this(), no_tray, create = std::move(create), made] {
        auto self = weak.lock();
        if (!self || *made) return;
        *made = true;
        create(*self);
        log_startup_phase("tray icon built");
        if (no_tray) set_tray_visibility(*self, false);
    };
}

common::Status setup_headless(shell::App& app, const CliArgs& args, const StartupHooks& hooks) {
    if (auto st = hooks.init_headless(app); !st) common::fatal(st.error());
    auto self = app.shared_from_this();
    start_detached("corvane-cli-job", [self, args, job = hooks.run_cli_job] {
        const int code = job(*self, args);
        release_at_exit(*self);
        // The job's output is out before the settings are saved: whatever the save meets, the
        // output was delivered.
        std::fflush(stdout);
        std::fflush(stderr);
        (void)flush_settings_store(); // a failure is logged (standard error in a headless run)
        std::fflush(stderr);
        ::_exit(code);
    });
    return {};
}

} // namespace

void apply_logging_switches(const AppSettings& settings, bool debug_option) {
    if (debug_option) {
        logging::DEBUG_MODE.store(true);
        logging::FILE_LOG_LEVEL.store(5);
    } else {
        logging::DEBUG_MODE.store(settings.debug_mode);
        logging::FILE_LOG_LEVEL.store(logging::file_log_level_for(settings.log_level));
    }
    common::set_log_content(settings.log_content);
}

bool main_window_visible_at_start(const CliArgs& args, const AppSettings& settings,
                                  const std::function<bool()>& any_model_downloaded,
                                  const platform::ConsentReader& consent, const std::function<bool()>& tray_icon_shown) {
    const bool start_hidden = args.start_hidden || settings.start_hidden;
    if (any_model_downloaded && any_model_downloaded() && consent) {
        bool denied = false;
        for (const auto& location : platform::kMicrophoneConsentLocations)
            denied |= consent(location.root, location.sub_key) == platform::PermissionAccess::Denied;
        if (denied) {
            common::log::info(kLogTarget,
                              "Windows microphone permissions are denied; forcing main window visible for onboarding");
            return true;
        }
    }
    if (!(start_hidden && settings.show_tray_icon && !args.no_tray)) return true;
    if (tray_icon_shown && !tray_icon_shown()) {
        common::log::info(kLogTarget, "No notification area shows the tray icon; showing the main window");
        return true;
    }
    return false;
}

common::Status setup_app(shell::App& app, const CliArgs& args, bool headless, const StartupHooks& hooks) {
    ipc::register_typed_events(app);
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) common::fatal(fmt::format("Failed to initialize store: {}", data_dir.error()));
    open_settings_store(*data_dir);
    if (headless) return setup_headless(app, args, hooks);

    if (auto window = app.create_window(main_window_config()); !window) return common::err(window.error());
    log_startup_phase("main window made, its page requested");
    const AppSettings settings = get_settings();
    apply_logging_switches(settings, args.debug);
    start_transcription_coordinator(app);
    if (auto st = hooks.initialize_app_core(app); !st) common::fatal(st.error());
    hooks.initialize_shortcuts(app);
    log_startup_phase("managers and shortcuts ready");
    listen_for_deep_links(app, hooks.import_link);
    start_background_preparation(app, *data_dir / "dictionaries", settings.enabled_dictionary_packs, hooks);
    start_detached("corvane-grammar-warmup", hooks.grammar_prewarm);
    OVERLAY_ENABLED.store(settings.overlay_style != OverlayStyle::None);
    start_detached("corvane-accelerator-warmup", hooks.accelerator_warmup);
    auto self = app.shared_from_this();
    auto make_tray = tray_icon_maker(app, args.no_tray, hooks.create_tray_icon);
    const auto downloaded = [self] { return any_model_downloaded(*self); };
    const auto icon_shown = [self, &make_tray] {
        make_tray();
        return tray_icon_shown(*self);
    };
    if (main_window_visible_at_start(args, settings, downloaded, platform::system_consent_reader(), icon_shown)) {
        show_main_window(app);
        log_startup_phase("main window shown");
        app.post(std::move(make_tray));
    } else {
        make_tray();
    }
    return {};
}

} // namespace corvane
