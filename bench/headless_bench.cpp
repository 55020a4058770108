// What the program adds around inference in a headless run: the wall time of
// `vemtra --transcribe-file` on 10 s of audio with the synthetic Moonshine model, less the model's
// load and its transcription runs as the program itself reports them (--json), and the time from
// the start of `vemtra --list-models` to its first byte of output.
#include "support/paths.h"
#include "support/wav_files.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A data folder with the synthetic Moonshine model and 10 s of audio, made once.
struct Setup {
    test_support::TempDir home;
    fs::path wav = home / "ten_seconds.wav";
    Setup() {
        const auto models = home / "data" / "com.vemtra.app" / "models";
        fs::create_directories(models);
        fs::copy(test_support::fixtures_dir() / "moonshine", models / "moonshine-base", fs::copy_options::recursive);
        std::vector<float> samples(160000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float((i % 64) < 32 ? 1 : -1);
        test_support::write_wav(wav, 16000, 1, SF_FORMAT_PCM_16, samples);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

struct Finished {
    double wall_ms = 0;
    double first_output_ms = -1;
    std::string out;
    int code = -1;
};

// Runs the program with the private data folder; its standard output through a pipe, its standard
// error to /dev/null.
Finished run_program(const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") || v.starts_with("HF_HOME=") ||
            v.starts_with("CORVANE_LOG=") || v.starts_with("DISPLAY="))
            continue;
        env_text.push_back(v);
    }
    env_text.push_back("HOME=" + setup().home.path().string());
    env_text.push_back("XDG_DATA_HOME=" + (setup().home / "data").string());
    env_text.push_back("HF_HOME=" + (setup().home / "hf").string());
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
    ::waitpid(pid, &status, 0);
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

} // namespace

BENCHMARK_MAIN();
