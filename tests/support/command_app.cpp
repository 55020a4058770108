#include "support/command_app.h"

#include "platform/app_dirs.h"
#include "command_table/command_host.h"
#include "command_table/registry.h"
#include "managers/usage/usage_counter.h"
#include "platform/autostart.h"
#include "settings/settings.h"
#include "shell/window.h"
#include "support/keep_every_frame.h"
#include "windows/tray.h"

#include <future>
#include <memory>
#include <stdexcept>

namespace test_support {
namespace {

using namespace corvane;

platform::FakeInputDevice microphone(std::string id, std::string name) {
    platform::FakeInputDevice d;
    d.handle = {std::move(id), std::move(name)};
    d.default_config = platform::StreamConfig{1, 16000, platform::SampleFormat::F32, std::nullopt};
    return d;
}

} // namespace

CommandApp::CommandApp(Options options) {
    audio->set_input_devices({microphone("builtin", "Built-in Microphone"), microphone("usb", "USB Mic")});
    audio->set_default_input("builtin");
    platform::FakeOutputDevice speakers;
    speakers.handle = {"spk", "Speakers"};
    audio->set_output_devices({speakers});
    audio->set_default_output("spk");

    SettingsStoreOptions store;
    store.key_file = data / "secret.key";
    store.files = options.settings_files;
    open_settings_store(data.path(), store);
    autostart_entry = data / "autostart" / "com.vemtra.app.desktop";

    host_ = std::make_unique<HeadlessApp>([&](shell::AppBuilder& b) {
        b.invoke_handler(ipc::invoke_handler);
        if (!options.manage_state) return;
        b.manage(std::make_shared<platform::AutostartManager>(autostart_entry, std::filesystem::path("/opt/vemtra/vemtra"),
                                                              "Vemtra"));
    });
    app().set_url_opener([this](const std::string& target) -> common::Status {
        std::lock_guard lock(mu_);
        opened_.push_back(target);
        return {};
    });
    std::optional<std::string> failure;
    host_->on_main([&] {
        if (options.manage_state) {
            AppDirs dirs;
            dirs.data_dir = data.path();
            dirs.resource_dir = source_dir();
            ipc::CommandHostOptions o{dirs, audio, {}, clock};
            o.recording.recorder.chunk_poll = std::chrono::milliseconds(20);
            o.recording.is_clamshell = [] { return false; };
            o.recording.detector = [](const std::filesystem::path&)
                -> common::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
                return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<KeepEveryFrame>());
            };
            if (auto st = ipc::manage_command_state(app(), std::move(o)); !st) failure = st.error();
        }
        for (const char* label : {"main", "recording_overlay", "review_overlay"}) {
            shell::WindowConfig c;
            c.label = label;
            c.visible = false;
            if (auto w = app().create_window(c); !w) failure = w.error();
        }
        if (options.manage_state)
            if (auto st = create_tray_icon(app(), {}); !st) failure = st.error();
    });
    if (failure) throw std::runtime_error(*failure);
}

CommandApp::~CommandApp() {
    // The usage counter's writer runs detached and writes what is queued after the application is
    // gone: one last job, answered once everything before it is written, keeps it from writing into
    // the data folder as that folder is removed.
    auto usage = try_usage_counter(app());
    // Setting commands still queued answer first: their writes need the store.
    (void)corvane::ipc::wait_for_setting_commands(std::chrono::seconds(60));
    host_.reset();
    if (usage) {
        auto written = std::make_shared<std::promise<void>>();
        auto done = written->get_future();
        if (usage->send(UsageJob([written](SQLite::Database*) { written->set_value(); })))
            done.wait_for(std::chrono::seconds(30));
    }
    close_settings_store();
}

common::ojson CommandApp::call(const std::string& command, common::ojson args, const std::string& window) {
    return host_->driver().invoke_and_wait(window, command, std::move(args));
}

std::string CommandApp::error_of(const std::string& command, common::ojson args, const std::string& window) {
    auto answer = call(command, std::move(args), window);
    if (answer.value("status", "") == "ok") return "";
    return answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump();
}

std::vector<std::string> CommandApp::opened() const {
    std::lock_guard lock(mu_);
    return opened_;
}

std::vector<corvane::shell::HeadlessDriver::PageEvent> CommandApp::main_events() {
    host_->settle();
    return host_->driver().events("main");
}

} // namespace test_support
