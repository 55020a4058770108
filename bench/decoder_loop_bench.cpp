// Decoder-loop overhead per token. The Moonshine engine's loop (35 inputs per step: the token, the
// encoder states, the branch flag and 32 cache entries fed back from the previous step's outputs,
// the score row read and the greedy choice) runs on a synthetic merged decoder whose own compute is
// negligible: its caches pass through unchanged and it scores the successor of the token fed. The
// floor is a bare OrtRun of the same session with the same inputs and prepared name arrays.
//
// BM_DecoderLoopOverhead reports per token: ours_us (the engine's step), bare_us (the bare run) and
// ratio = ours / bare in wall time, and cpu_ratio, the same in process CPU time (steadier on a busy
// machine). Run the binary without --benchmark_min_time for stable figures.
#include "kestrune/onnx/decoder_io.h"
#include "kestrune/onnx/moonshine/model.h"
#include "support/paths.h"
#include "support/bench_runs.h"

#include <onnxruntime_c_api.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSteps = 128; // steps per measured pass (the caches do not grow, so every step costs the same)

const MoonshineEngine& engine() {
    static const MoonshineEngine e = [] {
        auto loaded = MoonshineEngine::load(test_support::fixtures_dir() / "moonshine_bench");
        if (!loaded) throw std::runtime_error(loaded.error().to_string());
        return std::move(*loaded);
    }();
    return e;
}

const std::vector<float>& samples() {
    static const std::vector<float> s(64 * 16000, 0.0f);
    return s;
}

template <class T>
T must(std::expected<T, OrtError> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
}

// The inputs of one decoder step, prepared once, and a bare OrtRun over them.
class BareDecoderRun {
public:
    BareDecoderRun() {
        const auto& e = engine();
        values_.push_back(must(Value::tensor<std::int64_t>({1}, {1, 1})));
        values_.push_back(must(Value::zeros<float>(std::array<std::int64_t, 3>{1, 4, 8})));
        values_.push_back(must(bool_tensor(false, std::array<std::int64_t, 1>{1})));
        names_ = {"input_ids", "encoder_hidden_states", "use_cache_branch"};
        for (const auto& n : e.decoder.input_names()) {
            if (!n.starts_with("past_key_values.")) continue;
            names_.push_back(n.c_str());
            values_.push_back(must(Value::zeros<float>(std::array<std::int64_t, 4>{0, 8, 1, 52})));
        }
        for (auto& v : values_) raw_inputs_.push_back(v.get());
        outputs_.resize(e.decoder.output_names().size(), nullptr);
    }

    void run() {
        const OrtApi& api = ort_api();
        auto out_names = engine().decoder.output_name_ptrs();
        if (OrtStatus* st = api.Run(engine().decoder.raw(), nullptr, names_.data(), raw_inputs_.data(), raw_inputs_.size(),
                                    out_names.data(), out_names.size(), outputs_.data())) {
            std::string msg = api.GetErrorMessage(st);
            api.ReleaseStatus(st);
            throw std::runtime_error(msg);
        }
        for (auto*& v : outputs_) {
            api.ReleaseValue(v);
            v = nullptr;
        }
    }

private:
    std::vector<Value> values_;
    std::vector<const char*> names_;
    std::vector<const OrtValue*> raw_inputs_;
    std::vector<OrtValue*> outputs_;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of the whole process (ONNX Runtime's worker threads included), in seconds.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void BM_BareOrtRun(benchmark::State& state) {
    BareDecoderRun bare;
    for (auto _ : state) bare.run();
}
BENCHMARK(BM_BareOrtRun)->Unit(benchmark::kMicrosecond);

void BM_DecoderLoopOverhead(benchmark::State& state) {
    BareDecoderRun bare;
    const auto& e = engine();
    double ours = 0, floor = 0, ours_cpu = 0, floor_cpu = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        double c0 = cpu_seconds();
        auto none = e.generate_tokens(samples(), 0); // encoder and cache set-up only
        const double setup = seconds_since(t0), setup_cpu = cpu_seconds() - c0;
        auto t1 = Clock::now();
        double c1 = cpu_seconds();
        auto all = e.generate_tokens(samples(), kSteps);
        const double full = seconds_since(t1), full_cpu = cpu_seconds() - c1;
        if (!none || !all || all->size() != kSteps + 1) state.SkipWithError("the decoder loop did not run every step");
        auto t2 = Clock::now();
        double c2 = cpu_seconds();
        for (std::size_t i = 0; i < kSteps; ++i) bare.run();
        floor += seconds_since(t2) / kSteps;
        floor_cpu += (cpu_seconds() - c2) / kSteps;
        ours += (full - setup) / kSteps;
        ours_cpu += (full_cpu - setup_cpu) / kSteps;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["bare_us"] = floor / n * 1e6;
    state.counters["ratio"] = ours / floor;
    state.counters["cpu_ratio"] = ours_cpu / floor_cpu;
}
BENCHMARK(BM_DecoderLoopOverhead)->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
