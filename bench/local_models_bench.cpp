// Listing the local language-model folder (1,000 model files) beside a bare listing of the same
// folder with one stat per entry: what the catalog look-up, the names, the selection check and the
// sort add to reading the folder.
#include "platform/app_dirs.h"
#include "commands/ai.h"
#include "common/log.h"
#include "settings/settings.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <fstream>

namespace {
namespace fs = std::filesystem;

constexpr int kFiles = 1000;

const bool kQuietLogs = [] {
    common::log::install([](common::log::Level level, std::string_view) { return level <= common::log::Level::Warn; },
                         nullptr);
    return true;
}();

// The data folder with models/llm holding kFiles small model files (made once for the run).
struct Folder {
    fs::path data = test_support::run_temp_dir(&corvane::close_settings_store);
    fs::path dir = data / "models" / "llm";
    Folder() {
        fs::create_directories(dir);
        for (int i = 0; i < kFiles; ++i) std::ofstream(dir / ("Model-" + std::to_string(i * 7919 % kFiles) + ".gguf")) << "gguf";
        corvane::open_settings_store(data);
        corvane::update_settings([&](corvane::AppSettings& s) { s.local_llm_model_path = (dir / "Model-5.gguf").string(); });
    }
};
Folder& folder() {
    static Folder f;
    return f;
}

void BM_ListLocalModels(benchmark::State& state) {
    auto& f = folder();
    test_support::HeadlessApp host([&](corvane::shell::AppBuilder& b) {
        auto dirs = std::make_shared<corvane::AppDirs>();
        dirs->data_dir = f.data;
        b.manage(dirs);
    });
    for (auto _ : state) {
        auto models = corvane::commands::list_local_models(host.app());
        if (models.size() != std::size_t(kFiles)) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(models);
    }
}
BENCHMARK(BM_ListLocalModels)->Unit(benchmark::kMicrosecond);

void BM_BareListingWithStat(benchmark::State& state) {
    auto& f = folder();
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        for (const auto& e : fs::directory_iterator(f.dir)) {
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            entries.emplace_back(e.path().filename().string(), std::uint64_t(st.st_size));
        }
        if (entries.size() != std::size_t(kFiles)) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_BareListingWithStat)->Unit(benchmark::kMicrosecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
