#pragma once
// An application on the headless back end that answers the program's IPC commands the way the
// program does, over a temporary data folder: the settings store there (with its own key file),
// the commands' shared state on a scripted audio host (two microphones, speakers) and a fake
// clock, an opener that records what it is asked to open, an autostart entry in the data folder,
// the three windows "main", "recording_overlay" and "review_overlay" and the tray icon (their state
// is the headless driver's).
#include "common/clock.h"
#include "common/file_layer.h"
#include "common/json_out.h"
#include "platform/fake_audio_host.h"
#include "support/headless_app.h"
#include "support/paths.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class CommandApp {
public:
    struct Options {
        bool manage_state = true; // false: no shared state at all (only the command handler)
        // The file operations of the settings store's writes; the real ones when null.
        std::shared_ptr<common::FileLayer> settings_files{};
    };
    CommandApp() : CommandApp(Options{}) {}
    explicit CommandApp(Options options);
    ~CommandApp(); // closes the application, then the settings store
    CommandApp(const CommandApp&) = delete;
    CommandApp& operator=(const CommandApp&) = delete;

    HeadlessApp& host() { return *host_; }
    corvane::shell::App& app() { return host_->app(); }
    // Calls a command as the window's page and waits for the envelope it receives.
    common::ojson call(const std::string& command, common::ojson args = common::ojson::object(),
                       const std::string& window = "main");
    // The answer's error text ("" when the answer is ok).
    std::string error_of(const std::string& command, common::ojson args = common::ojson::object(),
                         const std::string& window = "main");

    std::vector<std::string> opened() const;
    // Events delivered to the main window's page.
    std::vector<corvane::shell::HeadlessDriver::PageEvent> main_events();

    TempDir data;
    std::shared_ptr<corvane::platform::FakeAudioHost> audio = std::make_shared<corvane::platform::FakeAudioHost>();
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    std::filesystem::path autostart_entry;

private:
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
    std::unique_ptr<HeadlessApp> host_;
};

} // namespace test_support
