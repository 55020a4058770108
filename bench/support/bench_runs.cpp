#include "support/bench_runs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace bench_support {
namespace {

// The display reporter the command line chose (--benchmark_format), remembering every run that
// ended with an error.
class ErrorRecorder final : public benchmark::BenchmarkReporter {
public:
    explicit ErrorRecorder(benchmark::BenchmarkReporter& display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred) failures_.push_back(run.benchmark_name() + ": " + run.error_message);
        display_.ReportRuns(runs);
    }
    void Finalize() override { display_.Finalize(); }

    const std::vector<std::string>& failures() const { return failures_; }

private:
    benchmark::BenchmarkReporter& display_;
    std::vector<std::string> failures_;
};

} // namespace

bool run_benchmarks() {
    // The library keeps the default display reporter for the whole process: it is not ours to free.
    ErrorRecorder recorder(*benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&recorder);
    if (recorder.failures().empty()) return true;
    std::fprintf(stderr, "\n%zu benchmark run(s) failed:\n", recorder.failures().size());
    for (const auto& failure : recorder.failures()) std::fprintf(stderr, "  %s\n", failure.c_str());
    return false;
}

void wrong_result(benchmark::State& state, const std::string& what) {
    state.SkipWithError(("wrong result: " + what).c_str());
}

bool smoke_run(int argc, char** argv) {
    constexpr std::string_view kMinTime = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(kMinTime) && std::strtod(argv[i] + kMinTime.size(), nullptr) < 0.01)
            return true;
    return false;
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool passed = run_benchmarks();
    benchmark::Shutdown();
    return passed ? 0 : 1;
}

} // namespace bench_support
