// Filterbank features for 10 s of 16 kHz audio in the SenseVoice and GigaAM configurations.
// The audio is a fixed mix of tones and noise, or the raw little-endian f32 file named by
// VEMTRA_BENCH_AUDIO (bench/features_vs_kaldi.sh passes the same audio to kaldi-native-fbank).
#include "kestrune/features/fbank.h"
#include "support/bench_runs.h"
#include "support/fbank_golden.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrune::features;

const std::vector<float>& audio() {
    static const std::vector<float> samples = [] {
        std::vector<float> x;
        if (const char* path = std::getenv("VEMTRA_BENCH_AUDIO")) {
            std::ifstream in(path, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            x.resize(bytes.size() / sizeof(float));
            std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
            return x;
        }
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        x.resize(10 * 16000);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float t = static_cast<float>(i) / 16000.0f;
            x[i] = 0.3f * std::sin(6.2831855f * 220.0f * t) + 0.1f * std::sin(6.2831855f * 3100.0f * t) + noise(rng);
        }
        return x;
    }();
    return samples;
}

// The features the timed path gives for the golden signal against the golden ones (as the unit
// tests compare them): a wrong result when they differ.
void check_against_golden(benchmark::State& state, const Matrix& got, const std::string& golden_case, float tolerance) {
    if (auto mismatch = test_support::fbank_mismatch(got, test_support::fbank_golden().cases.at(golden_case), tolerance))
        bench_support::wrong_result(state, golden_case + ": " + *mismatch);
}

void BM_fbank_sense_voice(benchmark::State& state) {
    const auto config = FbankConfig::sense_voice(false);
    for (auto _ : state) benchmark::DoNotOptimize(compute_fbank(audio(), config));
    state.counters["frames"] = static_cast<double>(compute_fbank(audio(), config).rows);
    check_against_golden(state, compute_fbank(test_support::fbank_golden().signal, config), "sv_scaled", 2e-3f);
}
BENCHMARK(BM_fbank_sense_voice)->Unit(benchmark::kMillisecond);

void BM_fbank_gigaam(benchmark::State& state) {
    const auto config = FbankConfig::gigaam();
    for (auto _ : state) benchmark::DoNotOptimize(compute_fbank(audio(), config));
    state.counters["frames"] = static_cast<double>(compute_fbank(audio(), config).rows);
    check_against_golden(state, compute_fbank(test_support::fbank_golden().signal, config), "gigaam", 2e-3f);
}
BENCHMARK(BM_fbank_gigaam)->Unit(benchmark::kMillisecond);

// The whole SenseVoice feature path: fbank, stacking of 7 rows every 6, normalisation.
Matrix sense_voice_features(const std::vector<float>& samples, const std::vector<float>& neg_mean,
                            const std::vector<float>& inv_stddev) {
    auto stacked = apply_lfr(compute_fbank(samples, FbankConfig::sense_voice(false)), 7, 6);
    apply_cmvn(stacked, neg_mean, inv_stddev);
    return stacked;
}

void BM_sense_voice_features_lfr_cmvn(benchmark::State& state) {
    const std::vector<float> neg_mean(560, -10.0f), inv_stddev(560, 0.25f);
    for (auto _ : state) benchmark::DoNotOptimize(sense_voice_features(audio(), neg_mean, inv_stddev));
    const auto& golden = test_support::fbank_golden();
    check_against_golden(state, sense_voice_features(golden.signal, golden.neg_mean, golden.inv_stddev), "sv_lfr_cmvn", 1e-3f);
}
BENCHMARK(BM_sense_voice_features_lfr_cmvn)->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
