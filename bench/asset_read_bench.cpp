// A recording played the History page's way: a page in WebKitGTK on a private X server asks for a
// 60 s recording's address (16 kHz mono 16-bit WAV, 1.9 MB, as the program saves them; a private
// PulseAudio server takes the player's sound), fetches it
// through the asset scheme and gives its blob address to an audio element (WebKitGTK's player
// plays no custom scheme); timed in the page from the ask to the element's canplay (the
// player ready: WebKitGTK's GStreamer player never says canplaythrough for a blob), ten times
// after one warm-up, the median reported; counters, also medians from the ask: fetched_ms, the
// blob made; metadata_ms, loadedmetadata (the player shows the length). Beside it a plain read()
// loop over the same file in the same run. Both read a file the page cache holds. One page run per
// process: the GTK application is made once.
#include "audio_toolkit/audio/utils.h"
#include "shell/app.h"
#include "shell/asset_scheme.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {
namespace fs = std::filesystem;
using namespace corvane::shell;

constexpr std::uint32_t kRate = 16000;
constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kDataBytes = kRate * kSeconds * 2;
constexpr std::size_t kBytes = kDataBytes + 44;

constexpr std::string_view kScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const ready = [], metadata = [], fetched = [];
  for (let i = 0; i < 11; i++) {
    const t0 = performance.now();
    const url = (await api.invoke("url")).data;
    const player = new Audio();
    player.preload = "auto";
    let t1 = 0;
    player.addEventListener("loadedmetadata", () => { t1 = performance.now(); }, { once: true });
    // As the History page plays it: the bytes through the scheme, then a blob address.
    const local = URL.createObjectURL(await (await fetch(url)).blob());
    const tf = performance.now();
    const ok = await new Promise((resolve) => {
      player.addEventListener("canplay", () => resolve(true), { once: true });
      player.addEventListener("error", () => resolve(false), { once: true });
      player.src = local;
    });
    const t2 = performance.now();
    if (!ok) return api.invoke("report", { error: String(player.error?.message ?? player.error?.code) });
    if (i > 0) { ready.push(t2 - t0); metadata.push(t1 - t0); fetched.push(tf - t0); } // the first warms the page's caches
    player.removeAttribute("src");
    player.load();
    URL.revokeObjectURL(local);
  }
  await api.invoke("report", { ready, metadata, fetched });
})();
)JS";

// A data folder with one 60 s recording (a quiet tone), made once for the run.
struct Recording {
    fs::path data = test_support::run_temp_dir();
    fs::path folder = data / "recordings";
    fs::path file = folder / "vemtra-1765900000.wav";
    Recording() {
        fs::create_directories(folder);
        // A 400 Hz square wave, quiet, written as the program writes its recordings.
        std::vector<float> samples(kDataBytes / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = ((i / 20) % 2 ? 800.0f : -800.0f) / 32767.0f;
        if (auto saved = corvane::audio_toolkit::save_wav_file(file, samples); !saved) throw std::runtime_error(saved.error());
        if (fs::file_size(file) != kBytes) throw std::runtime_error("the recording is not the size the benchmark reads");
    }
};
Recording& recording() {
    static Recording r;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_PlayerReadyThroughAssetScheme(benchmark::State& state) {
    auto& rec = recording();
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    // The player's sound goes to a sound server, as on a user's desktop.
    test_support::PulseServer pulse;
    if (!pulse.error().empty()) return state.SkipWithError(("PulseAudio: " + pulse.error()).c_str());
    home.env().set("PULSE_SERVER", pulse.address());
    for (auto _ : state) {
        auto report = test_support::run_reporting_page(
            kScript,
            [&](IpcRequest& r) {
                if (r.command != "url") return false;
                r.responder.ok(asset_url(rec.file));
                return true;
            },
            [&](App& app) { app.set_asset_folder(rec.folder); }, std::chrono::seconds(120));
        if (!report || !report->contains("ready")) {
            std::fprintf(stderr, "page: %s\n", report ? report->dump().c_str() : report.error().c_str());
            state.SkipWithError("the page's player never got ready");
            return;
        }
        state.SetIterationTime(median((*report)["ready"].get<std::vector<double>>()) / 1000.0);
        state.counters["metadata_ms"] = median((*report)["metadata"].get<std::vector<double>>());
        state.counters["fetched_ms"] = median((*report)["fetched"].get<std::vector<double>>());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_PlayerReadyThroughAssetScheme)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadLoop(benchmark::State& state) {
    auto& rec = recording();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        const int fd = ::open(rec.file.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += std::size_t(n);
        ::close(fd);
        if (total != kBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_ReadLoop)->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
