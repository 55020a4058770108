// The main window's native side on the real GTK/WebKitGTK back end, on a private X server with a
// private PulseAudio server: a page plays and seeks a recording of a seeded recordings folder
// through the asset scheme (a file outside that folder does not load), log records reach the
// main window's page as "log://log" events, and the page's questions are answered by the user.
#include "logging/logging.h"
#include "shell/app.h"
#include "shell/asset_scheme.h"
#include "shell/builder.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/wav_files.h"
#include "support/x11_windows.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

// Three seconds of a quiet tone.
std::vector<float> tone(int rate, double seconds) {
    std::vector<float> out(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(0.2 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
    return out;
}

class WebkitMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.error().empty()) << pulse.error();
        env.set("PULSE_SERVER", pulse.address());
    }

    // Runs the page in the window "main" on GTK until it calls "report", and answers what it
    // reported; `handle` answers the page's other calls.
    common::ojson run_page(std::string_view script, std::function<bool(IpcRequest&)> handle,
                           std::function<void(App&)> before_run) {
        auto report = test_support::run_reporting_page(script, std::move(handle), before_run);
        EXPECT_TRUE(report) << report.error();
        return report.value_or(common::ojson());
    }

    test_support::X11Session desktop; // with a window manager and a session bus
    test_support::PulseServer pulse;
    test_support::ScopedEnv env;
};

TEST_F(WebkitMainWindow, PlaysAndSeeksARecordingThroughTheAssetScheme) {
    test_support::TempDir data;
    const fs::path recordings = data / "recordings";
    fs::create_directories(recordings);
    const fs::path recording = recordings / "vemtra-1765900000.wav";
    test_support::write_wav(recording, 16000, 1, SF_FORMAT_PCM_16, tone(16000, 3.0));
    test_support::write_wav(data / "outside.wav", 16000, 1, SF_FORMAT_PCM_16, tone(16000, 1.0));
    fs::create_symlink(data / "outside.wav", recordings / "link-out.wav");

    // WebKitGTK's player plays no custom scheme: the page fetches the recording through the
    // scheme and plays it from a blob address, as the main window's pages do.
    const std::string script = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const paths = (await api.invoke("paths")).data;
  const asset = (p) => "asset://localhost/" + encodeURIComponent(p);
  const once = (a, name) => new Promise((resolve) => a.addEventListener(name, resolve, { once: true }));
  const until = (a, test) => new Promise((resolve) => {
    const check = () => { if (test()) { a.removeEventListener("timeupdate", check); resolve(); } };
    a.addEventListener("timeupdate", check);
    check();
  });
  const status = async (p) => { try { return (await fetch(asset(p))).status; } catch (e) { return String(e); } };
  const out = {};
  try {
    out.linkOut = await status(paths.linkOut);
    out.outside = await status(paths.outside);
    const whole = await fetch(asset(paths.recording));
    out.status = whole.status;
    const bytes = new Uint8Array(await (await whole.clone().blob()).arrayBuffer());
    out.size = bytes.length;
    const part = await fetch(asset(paths.recording), { headers: { Range: "bytes=44-99" } });
    out.rangeStatus = part.status;
    out.contentRange = part.headers.get("Content-Range");
    const partBytes = new Uint8Array(await part.arrayBuffer());
    out.rangeMatches = partBytes.length === 56 && partBytes.every((b, i) => b === bytes[44 + i]);
    const a = new Audio();
    a.src = URL.createObjectURL(await whole.blob());
    await once(a, "loadedmetadata");
    out.duration = a.duration;
    // Sound starts on the user's click, as on the history page.
    const button = document.createElement("button");
    button.style.cssText = "position:fixed;left:0;top:0;width:100vw;height:100vh";
    document.body.appendChild(button);
    const played = new Promise((resolve) => button.addEventListener("click", () => resolve(a.play()), { once: true }));
    await api.invoke("click");
    try { await played; } catch (e) { out.playError = String(e); }
    await until(a, () => a.currentTime > 0.2);
    out.streams = (await api.invoke("streams")).data;
    a.currentTime = 2.0;
    await once(a, "seeked");
    out.seekedTo = a.currentTime;
    await until(a, () => a.currentTime > 2.2);
    out.afterSeek = a.currentTime;
    a.pause();
  } catch (e) { out.error = String(e); }
  await api.invoke("report", out);
})();
)JS";

    std::thread clicker;
    const common::ojson report = run_page(
        script,
        [&](IpcRequest& r) {
            if (r.command == "paths") {
                r.responder.ok({{"recording", recording.string()},
                                {"linkOut", (recordings / "link-out.wav").string()},
                                {"outside", (data / "outside.wav").string()}});
            } else if (r.command == "click") {
                // A real click of the user on the middle of the window.
                clicker = std::thread([responder = r.responder] {
                    test_support::run_program({"xdotool", "mousemove", "400", "300", "click", "1"});
                    responder.ok(nullptr);
                });
            } else if (r.command == "streams") {
                std::string out;
                pulse.pactl({"list", "short", "sink-inputs"}, &out);
                r.responder.ok(std::count(out.begin(), out.end(), '\n'));
            } else {
                return false;
            }
            return true;
        },
        [&](App& app) { app.set_asset_folder(recordings); });
    if (clicker.joinable()) clicker.join();

    SCOPED_TRACE(report.dump());
    EXPECT_EQ(report["linkOut"], 404) << "a link out of the folder is not served";
    EXPECT_EQ(report["outside"], 404) << "a file beside the folder is not served";
    EXPECT_EQ(report["status"], 200);
    EXPECT_EQ(report["size"], fs::file_size(recording));
    EXPECT_EQ(report["rangeStatus"], 206);
    EXPECT_EQ(report["contentRange"], fmt::format("bytes 44-99/{}", fs::file_size(recording)));
    EXPECT_EQ(report["rangeMatches"], true);
    EXPECT_NEAR(report["duration"].get<double>(), 3.0, 0.05);
    EXPECT_FALSE(report.contains("playError"));
    EXPECT_GE(report["streams"].get<int>(), 1) << "the sound reached the private sound server";
    EXPECT_GE(report["seekedTo"].get<double>(), 1.99);
    EXPECT_GT(report["afterSeek"].get<double>(), 2.2);
}

TEST_F(WebkitMainWindow, LogRecordsReachThePageAsLogEvents) {
    test_support::TempDir dir;
    std::FILE* console = std::tmpfile();
    ASSERT_TRUE(logging::install_targets(logging::ConsoleFilter::all_at(0), console, dir / "vemtra.log"));
    logging::FILE_LOG_LEVEL = 3;
    logging::DEBUG_MODE = true;

    const std::string script = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const lines = [];
  api.listen("log://log", (e) => {
    if (!e.payload.message.includes("page-check")) return;
    lines.push(e.payload);
    if (lines.length === 3) api.invoke("report", { lines });
  });
  await api.invoke("log");
})();
)JS";

    const common::ojson report = run_page(
        script,
        [](IpcRequest& r) {
            if (r.command == "log") {
                std::thread([] {
                    common::log::info("corvane::shell", "page-check one");
                    common::log::debug("corvane::shell", "page-check below the level");
                    common::log::warn("corvane::shell", "page-check two <b>\"quoted\"</b>");
                    common::log::error("kestrune::onnx", "page-check three");
                }).join();
                return true;
            }
            return false;
        },
        [](App& app) { logging::send_page_records_to(app); });
    logging::clear_webview_feed();
    common::log::install(nullptr, nullptr);
    logging::DEBUG_MODE = false;
    std::fclose(console);

    ASSERT_EQ(report["lines"].size(), 3u) << report.dump();
    std::vector<std::string> got;
    for (const auto& l : report["lines"])
        got.push_back(std::to_string(l["level"].get<int>()) + " " + l["message"].get<std::string>().substr(22));
    EXPECT_EQ(got, (std::vector<std::string>{"3 [corvane::shell][INFO] page-check one",
                                             "4 [corvane::shell][WARN] page-check two <b>\"quoted\"</b>",
                                             "5 [kestrune::onnx][ERROR] page-check three"}));
}

TEST_F(WebkitMainWindow, DialogsAreModalOverTheMainWindowAndAnswerThePage) {
    const std::string script = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const out = {};
  out.yes = await api.invoke("plugin:dialog|ask", { message: "Delete the model?", title: "Question one",
                                                    kind: "warning", okLabel: "Delete", cancelLabel: "Keep" });
  out.no = await api.invoke("plugin:dialog|ask", { message: "Again?", title: "Question two" });
  out.version = await api.invoke("plugin:app|version");
  await api.invoke("report", out);
})();
)JS";
    // As the user: Tab to the first question's OK choice and Enter (its safe answer has the focus),
    // Escape on the second.
    // A dialog takes keys only once it has the focus: the key is pressed again until it has gone.
    bool first_modal = false;
    std::atomic<bool> page_done{false};
    std::thread user([&, display = desktop.display()] {
        test_support::X11Windows windows(display);
        auto answer = [&](const std::string& title, const std::vector<std::string>& keys) {
            bool shown = false;
            while (!page_done) {
                const auto dialog = windows.find(title);
                if (shown && dialog.empty()) return;
                if (!dialog.empty()) {
                    if (!shown) first_modal = first_modal || windows.modal_dialog(dialog[0]);
                    shown = true;
                    std::vector<std::string> args = {"xdotool", "windowfocus", "--sync", std::to_string(dialog[0]), "key"};
                    args.insert(args.end(), keys.begin(), keys.end());
                    test_support::run_program(args);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        };
        answer("Question one", {"Tab", "Return"});
        answer("Question two", {"Escape"});
    });
    const common::ojson report = run_page(script, [](IpcRequest&) { return false; }, {});
    page_done = true;
    user.join();
    EXPECT_TRUE(first_modal) << "a modal dialog that belongs to a window";
    EXPECT_EQ(report.dump(), R"({"yes":{"status":"ok","data":true},"no":{"status":"ok","data":false},)"
                             R"("version":{"status":"ok","data":"0.9.3"}})");
}

} // namespace
} // namespace corvane::shell
