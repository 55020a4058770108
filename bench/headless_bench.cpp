// What the program adds around inference in a headless run: the wall time of
// `vemtra --transcribe-file` on 10 s of audio with the synthetic Moonshine model, less the model's
// load and its transcription runs as the program itself reports them (--json), and the time from
// the start of `vemtra --list-models` to its first byte of output. And the peak memory of a headless
// run whose model file carries 20 MB of hostile metadata (target: under 64 MB).
#include "support/native_testbuild.h"
#include "support/paths.h"
#include "support/wav_files.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home whose data folder holds the program's models folder, with a 16 kHz recording beside it.
struct ModelHome {
    test_support::TempDir home;
    fs::path models = home / "data" / "com.vemtra.app" / "models";
    fs::path wav;
    ModelHome(std::string_view wav_name, const std::vector<float>& samples) : wav(home / wav_name) {
        fs::create_directories(models);
        test_support::write_wav(wav, 16000, 1, SF_FORMAT_PCM_16, samples);
    }
};

std::vector<float> ten_seconds_of_square_wave() {
    std::vector<float> samples(160000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float((i % 64) < 32 ? 1 : -1);
    return samples;
}

// The synthetic Moonshine model and 10 s of audio, made once.
struct Setup : ModelHome {
    Setup() : ModelHome("ten_seconds.wav", ten_seconds_of_square_wave()) {
        fs::copy(test_support::fixtures_dir() / "moonshine", models / "moonshine-base", fs::copy_options::recursive);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Native model files: a small one and one with 20 MB of metadata arrays under keys the native
// library keeps, with one second of audio.
struct MetadataSetup : ModelHome {
    MetadataSetup() : ModelHome("one_second.wav", std::vector<float>(16000, 0.1f)) {
        for (const char* name : {"scripted_basic", "hostile_metadata"})
            fs::copy_file(test_support::native_fixture(name), models / (std::string(name) + ".gguf"));
    }
};

MetadataSetup& metadata_setup() {
    static MetadataSetup s;
    return s;
}

struct Finished {
    double wall_ms = 0;
    double first_output_ms = -1;
    std::string out;
    int code = -1;
    double peak_rss_mb = 0; // the program's largest resident set
};

// Runs the program with the private data folder; its standard output through a pipe, its standard
// error to /dev/null.
Finished run_program(const std::vector<std::string>& args, const fs::path& home = setup().home.path()) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") || v.starts_with("HF_HOME=") ||
            v.starts_with("CORVANE_LOG=") || v.starts_with("DISPLAY="))
            continue;
        env_text.push_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("HF_HOME=" + (home / "hf").string());
    std::vector<char*> envp, argv;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> full{(test_support::binary_dir() / "vemtra").string()};
    full.insert(full.end(), args.begin(), args.end());
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Finished f;
    const auto start = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return f;
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
        if (f.first_output_ms < 0)
            f.first_output_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        f.out.append(buf, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    f.peak_rss_mb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    f.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

void BM_HeadlessTranscribeOverhead(benchmark::State& state) {
    double wall = 0, engine = 0, overhead = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        auto f = run_program({"--transcribe-file", setup().wav.string(), "--model", "moonshine-base", "--json"});
        if (f.code != 0) {
            state.SkipWithError("the headless run failed");
            return;
        }
        const auto j = nlohmann::json::parse(f.out);
        double model_ms = j["load_ms"].get<double>();
        for (const auto& ms : j["transcribe_ms"]) model_ms += ms.get<double>();
        wall += f.wall_ms;
        engine += model_ms;
        overhead += f.wall_ms - model_ms;
        ++runs;
    }
    state.counters["wall_ms"] = wall / double(runs);
    state.counters["load_and_inference_ms"] = engine / double(runs);
    state.counters["overhead_ms"] = overhead / double(runs);
}
BENCHMARK(BM_HeadlessTranscribeOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListModelsFirstOutput(benchmark::State& state) {
    double first = 0, wall = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        auto f = run_program({"--list-models"});
        if (f.code != 0 || f.first_output_ms < 0) {
            state.SkipWithError("the model list failed");
            return;
        }
        first += f.first_output_ms;
        wall += f.wall_ms;
        ++runs;
    }
    state.counters["first_output_ms"] = first / double(runs);
    state.counters["wall_ms"] = wall / double(runs);
}
BENCHMARK(BM_ListModelsFirstOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory of a headless run on a model file with 20 MB of metadata arrays: the load fails with
// its budget error; the same run on a small model file is the baseline.
void BM_HostileModelMetadataPeakRss(benchmark::State& state) {
    const auto& s = metadata_setup();
    Finished hostile, baseline;
    for (auto _ : state) {
        hostile = run_program({"--transcribe-file", s.wav.string(), "--model", "hostile_metadata"}, s.home.path());
        baseline = run_program({"--transcribe-file", s.wav.string(), "--model", "scripted_basic"}, s.home.path());
        if (hostile.code != 1 || baseline.code != 0) {
            state.SkipWithError("the hostile model loaded, or the small one did not");
            return;
        }
    }
    state.counters["peak_rss_mb"] = hostile.peak_rss_mb;
    state.counters["baseline_peak_rss_mb"] = baseline.peak_rss_mb;
    state.counters["list_models_peak_rss_mb"] = run_program({"--list-models"}, s.home.path()).peak_rss_mb;
}
BENCHMARK(BM_HostileModelMetadataPeakRss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

VEMTRA_BENCHMARK_MAIN();
