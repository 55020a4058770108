// What the asset scheme lets the program's own page read, on the GTK back end (own X server and
// sound server): the recording of a data folder's recordings folder loads, answers byte ranges
// and plays and seeks from the page; the settings file, the history database, a non-WAV file in
// the recordings folder and a link in it that leads to the database are not served.
#include "shell/app.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/wav_files.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const paths = (await api.invoke("paths")).data;
  const asset = (p) => "asset://localhost/" + encodeURIComponent(p);
  const status = async (p) => { try { return (await fetch(asset(p))).status; } catch (e) { return String(e); } };
  const once = (a, name) => new Promise((resolve, reject) => {
    a.addEventListener(name, resolve, { once: true });
    a.addEventListener("error", () => reject(new Error("media error")), { once: true });
  });
  const out = {};
  try {
    for (const k of ["settings", "history", "text", "linkToDb"]) out[k] = await status(paths[k]);
    const whole = await fetch(asset(paths.recording));
    out.status = whole.status;
    const part = await fetch(asset(paths.recording), { headers: { Range: "bytes=100-199" } });
    out.rangeStatus = part.status;
    out.rangeLength = (await part.arrayBuffer()).byteLength;
    const a = new Audio();
    a.src = URL.createObjectURL(await whole.blob());
    await once(a, "loadedmetadata");
    out.duration = a.duration;
    a.currentTime = 1.5;
    await once(a, "seeked");
    out.seekedTo = a.currentTime;
  } catch (e) { out.error = String(e); }
  await api.invoke("report", out);
})();
)JS";

std::vector<float> tone(int rate, double seconds) {
    std::vector<float> out(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(0.2 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
    return out;
}

TEST(shell_gtk_asset_scope, OnlyRecordingsAreServed) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.error().empty()) << pulse.error();
    test_support::ScopedEnv env;
    env.set("PULSE_SERVER", pulse.address());

    test_support::TempDir data;
    const fs::path recordings = data / "recordings";
    fs::create_directories(recordings);
    const fs::path recording = recordings / "vemtra-1765900000.wav";
    test_support::write_wav(recording, 16000, 1, SF_FORMAT_PCM_16, tone(16000, 2.0));
    std::ofstream(data / "settings_store.json") << R"({"settings":{}})";
    std::ofstream(data / "history.db") << "SQLite format 3";
    std::ofstream(recordings / "notes.txt") << "not a recording";
    fs::create_symlink(data / "history.db", recordings / "history.wav");

    auto report = test_support::run_reporting_page(
        kScript,
        [&](IpcRequest& r) {
            if (r.command != "paths") return false;
            r.responder.ok({{"recording", recording.string()},
                            {"settings", (data / "settings_store.json").string()},
                            {"history", (data / "history.db").string()},
                            {"text", (recordings / "notes.txt").string()},
                            {"linkToDb", (recordings / "history.wav").string()}});
            return true;
        },
        [&](App& app) { app.set_asset_folder(recordings); });
    ASSERT_TRUE(report) << report.error();

    SCOPED_TRACE(report->dump());
    for (const char* refused : {"settings", "history", "text", "linkToDb"}) EXPECT_EQ((*report)[refused], 404) << refused;
    EXPECT_EQ((*report)["status"], 200);
    EXPECT_EQ((*report)["rangeStatus"], 206);
    EXPECT_EQ((*report)["rangeLength"], 100);
    EXPECT_NEAR((*report)["duration"].get<double>(), 2.0, 0.05);
    EXPECT_NEAR((*report)["seekedTo"].get<double>(), 1.5, 0.05);
}

} // namespace
} // namespace corvane::shell
