// A page reading a 50 MB recording through the asset scheme (WebKitGTK on a private X server,
// fetch and arrayBuffer, timed in the page), beside a plain read() loop over the same file in the
// same run. Both read a file the page cache holds.
#include "shell/app.h"
#include "shell/asset_scheme.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {
namespace fs = std::filesystem;
using namespace corvane::shell;

constexpr std::size_t kBytes = 50u << 20;
constexpr int kFetches = 5;

constexpr std::string_view kScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const url = (await api.invoke("url")).data;
  const ms = [];
  let bytes = 0;
  for (let i = 0; i < 6; i++) {
    const t0 = performance.now();
    const body = await (await fetch(url)).arrayBuffer();
    const t1 = performance.now();
    if (i > 0) ms.push(t1 - t0); // the first read warms the page's caches
    bytes = body.byteLength;
  }
  await api.invoke("report", { ms, bytes });
})();
)JS";

// A data folder with one 50 MB recording (a WAV header and silence), made once for the run.
struct Recording {
    fs::path data = test_support::run_temp_dir();
    fs::path folder = data / "recordings";
    fs::path file = folder / "vemtra-1765900000.wav";
    Recording() {
        fs::create_directories(folder);
        std::ofstream out(file, std::ios::binary);
        std::vector<char> zeros(1 << 20, 0);
        for (std::size_t n = 0; n < kBytes; n += zeros.size()) out.write(zeros.data(), std::streamsize(zeros.size()));
    }
};
Recording& recording() {
    static Recording r;
    return r;
}

void BM_PageReadsThroughAssetScheme(benchmark::State& state) {
    auto& rec = recording();
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    for (auto _ : state) {
        auto report = test_support::run_reporting_page(
            kScript,
            [&](IpcRequest& r) {
                if (r.command != "url") return false;
                r.responder.ok(asset_url(rec.file));
                return true;
            },
            [&](App& app) { app.set_asset_folder(rec.folder); }, std::chrono::seconds(120));
        if (!report || !report->contains("ms") || (*report)["bytes"] != kBytes) {
            std::fprintf(stderr, "page: %s\n", report ? report->dump().c_str() : report.error().c_str());
            state.SkipWithError("the page did not read the recording");
            return;
        }
        std::vector<double> ms = (*report)["ms"].get<std::vector<double>>();
        std::sort(ms.begin(), ms.end());
        state.SetIterationTime(ms[ms.size() / 2] / 1000.0); // the median read
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_PageReadsThroughAssetScheme)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
