#pragma once
// The program's windows in the real GTK/WebKitGTK back end over the program's command table, on a
// private X server with openbox and a data folder of the test's own (its settings store open): the
// calls the pages made, snapshots that tell whether a page has drawn, and a probe in the page that
// finds an element for a real X click.
#include "common/json_out.h"
#include "managers/model/model_manager.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/window.h"
#include "support/paths.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::webkit_test {

inline constexpr auto kWait = std::chrono::seconds(30);

// What a snapshot shows: how much of it differs from its corner, and how many colours it has.
struct Picture {
    double differing = 0;
    std::size_t colours = 0;
};

Picture look_at(const std::filesystem::path& png);
bool drawn(const Picture& p);

// Answers "probe-locate" {selector, text} with "probe_located" {selector, text, box}: the box, in
// the window's pixels, of the first element that matches the selector (and whose text is `text`,
// unless that is empty), or of the label around it (an input kept out of sight is clicked through
// its label), scrolled into view; null when none matches.
extern const std::string_view kLocator;

class WebkitPages : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program's three windows on GTK over the program's command table; `steps` runs on a
    // thread of its own while the loop runs, and the loop ends after it.
    void run(const std::function<void(shell::App&)>& steps, std::shared_ptr<const shell::AssetProvider> assets = {});

    bool called(const std::string& window_and_command, std::size_t times = 1,
                std::chrono::milliseconds limit = kWait);
    // The calls made so far, as "window command".
    std::vector<std::string> calls_made();

    // Snapshots the window until the page has drawn something (or the wait ends); `again` runs
    // before each try (a show that came before the page listened is lost, as at any start-up).
    Picture snapshot_until_drawn(shell::Window& w, const std::string& name, const std::function<void()>& again = {});

    // Emits `event` with `payload` to the window's page until a probe's answer that `fits` comes
    // back (or the wait ends: null); `again` runs before each ask. Answers of earlier asks are
    // dropped at each ask.
    common::ojson ask(shell::Window& w, std::string_view event, const common::ojson& payload,
                      const std::function<bool(const common::ojson&)>& fits, const std::function<void()>& again = {});
    // The box of the element that kLocator finds in the window's page, asked for until it is there
    // (or the wait ends: null); `again` runs before each ask.
    common::ojson locate(shell::Window& w, const std::string& selector, const std::string& text = "",
                         const std::function<void()>& again = {});
    // A real click of the left button on the middle of the box; true when xdotool made it.
    bool click(shell::Window& w, const common::ojson& box);
    // Shows the recording overlay ("recording") until the server has it on the screen and a
    // snapshot of its page, kept as `snapshot`, has drawn (a show that comes before the page
    // listens is lost, and the overlay is shown again). Answers the overlay's X window; the test
    // has failed when there is none.
    std::optional<std::uint64_t> show_overlay_drawn(shell::App& app, const std::string& snapshot);

    test_support::X11Session session;
    test_support::TempDir data;
    std::filesystem::path shots = std::filesystem::path(VEMTRA_BINARY_DIR) / "ui-snapshots";
    // The speech-model side the program makes on these options; none: not made.
    std::optional<ModelManagerOptions> models;
    // The program's text delivery, as its start makes it.
    bool text_delivery = false;
    // Answers a command in place of the program (true: answered, or to be answered later through
    // the request's responder); asked before the command table.
    std::function<bool(shell::IpcRequest&)> stand_in;
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<common::ojson> probe_answers; // what a test's probe in the page reported
};

} // namespace corvane::webkit_test
