// Model downloads over loopback HTTPS beside `curl -o` of the same address in the same run: the
// direct road (one stream into the partial file) and the hub road (ranges in one multi loop);
// peak memory of a process downloading a small and a large file; the SHA-256 check beside
// `sha256sum`. Sizes: 4 MiB by default (smoke runs); 64 MiB and 1 GiB with VEMTRA_BENCH_LARGE=1.
//
// Whole processes side by side (start-up included): `--serve SECONDS` runs the loopback host alone
// and prints its port and CA file; `--download-child DATA SIZE PORT CA direct|hub` is one download
// to time beside `curl -o`, `--verify FILE SHA256` one check beside `sha256sum`.
#include "managers/model/download_settings.h"
#include "managers/model/model_manager.h"
#include "managers/model/sha256.h"
#include "settings/settings.h"

#include "support/https_server.h"
#include "support/paths.h"
#include "support/pattern_bytes.h"
#include "support/bench_runs.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kHost = "models.vemtra.test";
constexpr std::size_t kBlock = 1 << 20;

// Content of any length: one random MiB repeated, served from offsets (ranges included).
const std::string& block() {
    static const std::string b = test_support::pattern_bytes(kBlock);
    return b;
}

void serve_pattern(httplib::Response& r, std::size_t size) {
    r.set_header("Accept-Ranges", "bytes");
    r.set_content_provider(size, "application/octet-stream", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        while (length > 0) {
            const std::size_t at = offset % kBlock;
            const std::size_t n = std::min({length, kBlock - at, std::size_t(256 * 1024)});
            if (!sink.write(block().data() + at, n)) return false;
            offset += n;
            length -= n;
        }
        return true;
    });
}

// One loopback model host serving "/files/<size>" and the hub's "resolve" address for any size.
struct Rig {
    test_support::TempDir dir;
    test_support::TestCa ca{dir.path()};
    test_support::HttpsServer host{ca, {kHost}};
    Rig() {
        host.get(R"(/files/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
            serve_pattern(r, std::stoull(q.matches[1]));
        });
        host.get(R"(/acme/bench/resolve/main/(\d+)\.bin)", [](const httplib::Request& q, httplib::Response& r) {
            r.set_header("X-Repo-Commit", std::string(40, 'c'));
            r.set_header("ETag", fmt::format("\"blob{}\"", q.matches[1].str()));
            serve_pattern(r, std::stoull(q.matches[1]));
        });
    }
    std::string url(std::size_t size) const { return fmt::format("https://{}/files/{}", kHost, size); }
};

Rig& rig() {
    static Rig r;
    return r;
}

// A model manager over `data` whose two models, "direct" and "hub", are `size` bytes served by the
// loopback host at `port`, trusted through the CA file `ca`.
std::shared_ptr<corvane::ModelManager> make_manager(const fs::path& data, std::size_t size, int port, const fs::path& ca) {
    corvane::open_settings_store(data, {nullptr, std::chrono::milliseconds(100), data / "keys" / "settings.key"});
    auto downloads = std::make_shared<corvane::DownloadSettings>(corvane::DownloadSettings::defaults());
    downloads->http.ca_file = ca;
    downloads->http.connect_to = {fmt::format("{}:443:127.0.0.1:{}", kHost, port)};
    corvane::ModelManagerOptions o;
    o.dirs = corvane::AppDirs{data, std::nullopt};
    o.hub_cache_dir = data / "hub";
    o.hub_endpoint = fmt::format("https://{}", kHost);
    o.downloads = downloads;
    corvane::ModelInfo direct;
    direct.id = "direct";
    direct.filename = "direct.bin";
    direct.source = corvane::ModelSource{corvane::ModelSource::Url{fmt::format("https://{}/files/{}", kHost, size), std::nullopt}};
    corvane::ModelInfo hub;
    hub.id = "hub";
    hub.filename = fmt::format("{}.bin", size);
    hub.source = corvane::ModelSource{corvane::ModelSource::HuggingFace{"acme/bench", "main"}};
    // An engine family this build always runs: a model it cannot run is refused before any request.
    direct.engine_type = hub.engine_type = corvane::EngineType::Parakeet;
    o.model_table = std::vector<corvane::ModelInfo>{direct, hub};
    auto m = corvane::ModelManager::create(std::move(o));
    return m ? *m : nullptr;
}

std::shared_ptr<corvane::ModelManager> make_manager(const fs::path& data, std::size_t size) {
    return make_manager(data, size, rig().host.port(), rig().ca.cert_file());
}

struct Finished {
    int code = -1;
    double seconds = 0;
};

// Runs a program to its end; its standard output goes to `out` (or nowhere).
Finished run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    Finished f;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) return f;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

double curl_seconds(std::size_t size, const fs::path& out) {
    auto f = run({"/usr/bin/curl", "-sS", "--cacert", rig().ca.cert_file().string(), "--connect-to",
                  rig().host.connect_to(kHost), "-o", out.string(), rig().url(size)});
    return f.code == 0 ? f.seconds : -1;
}

// Downloads one model per iteration (the file removed in between) and `curl -o` of the same
// address right after it; reports both throughputs and their ratio.
void download_beside_curl(benchmark::State& state, const char* id) {
    const auto size = static_cast<std::size_t>(state.range(0));
    test_support::TempDir data;
    auto manager = make_manager(data.path(), size);
    if (!manager) return state.SkipWithError("no model manager");
    double ours = 0, curl = 0;
    for (auto _ : state) {
        fs::remove_all(data / "models" / "direct.bin");
        fs::remove_all(data / "hub");
        const auto start = Clock::now();
        auto r = manager->download_model(id);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!r) return state.SkipWithError(r.error().c_str());
        state.SetIterationTime(s);
        ours += s;
        const double c = curl_seconds(size, data / "curl.bin");
        if (c < 0) return state.SkipWithError("curl failed");
        curl += c;
        fs::remove(data / "curl.bin");
    }
    corvane::close_settings_store();
    const double n = static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = static_cast<double>(size) / (1 << 20) / (ours / n);
    state.counters["curl_MiB_per_s"] = static_cast<double>(size) / (1 << 20) / (curl / n);
    state.counters["ratio_to_curl"] = curl / ours;
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}

void BM_DirectDownloadBesideCurl(benchmark::State& state) { download_beside_curl(state, "direct"); }
void BM_HubDownloadBesideCurl(benchmark::State& state) { download_beside_curl(state, "hub"); }

// The peak memory of a whole process that runs one download of the size (its own VmHWM after the
// download: the rusage of a spawned child also counts the parent's pages it shared before its
// exec).
void download_process_peak_rss(benchmark::State& state, const char* id) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto self = fs::read_symlink("/proc/self/exe").string();
    long rss_kib = 0;
    for (auto _ : state) {
        test_support::TempDir data;
        const auto report = (data / "peak.txt").string();
        auto f = run({self, "--download-child", data.path().string(), std::to_string(size), std::to_string(rig().host.port()),
                      rig().ca.cert_file().string(), id},
                     report);
        if (f.code != 0) return state.SkipWithError("the downloading process failed");
        std::ifstream in(report);
        long kib = 0;
        in >> kib;
        rss_kib = std::max(rss_kib, kib);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(rss_kib) / 1024.0;
}

void BM_DownloadProcessPeakRss(benchmark::State& state) { download_process_peak_rss(state, "direct"); }
void BM_HubDownloadProcessPeakRss(benchmark::State& state) { download_process_peak_rss(state, "hub"); }

// The check of a finished download beside `sha256sum` of the same file.
void BM_VerifySha256BesideSha256sum(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    test_support::TempDir dir;
    const fs::path file = dir / "model.bin.partial";
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t done = 0; done < size; done += kBlock) out.write(block().data(), std::min(kBlock, size - done));
    }
    const std::string expected = corvane::sha256_hex([&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    const fs::path their_digest = dir / "sha256sum.out";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto r = corvane::verify_model_sha256(file, expected, "bench");
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!r) return state.SkipWithError(r.error().c_str());
        state.SetIterationTime(s);
        ours += s;
        auto f = run({"/usr/bin/sha256sum", file.string()}, their_digest.string());
        if (f.code != 0) return state.SkipWithError("sha256sum failed");
        theirs += f.seconds;
    }
    // What was timed must be a check: the digest is the one sha256sum prints, and a file that does
    // not have it is refused (and removed: the check runs on a second name of the same file).
    std::ifstream printed(their_digest);
    std::string digest;
    printed >> digest;
    if (digest != expected)
        return bench_support::wrong_result(state, "the digest is not the one sha256sum prints: " + expected + " against " + digest);
    std::string wrong = expected;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const fs::path second_name = dir / "second.partial";
    fs::create_hard_link(file, second_name);
    if (corvane::verify_model_sha256(second_name, wrong, "bench"))
        return bench_support::wrong_result(state, "a file whose digest differs from the expected one passed the check");
    if (fs::exists(second_name)) return bench_support::wrong_result(state, "a file that failed the check was kept");
    const double n = static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = static_cast<double>(size) / (1 << 20) / (ours / n);
    state.counters["sha256sum_MiB_per_s"] = static_cast<double>(size) / (1 << 20) / (theirs / n);
    state.counters["ratio_to_sha256sum"] = theirs / ours;
}

// The downloading process of BM_DownloadProcessPeakRss, and of whole-process timing beside curl:
// downloads model `id` ("direct" or "hub") into `data`, prints its peak memory in KiB.
int download_child(const fs::path& data, std::size_t size, int port, const fs::path& ca, const std::string& id) {
    auto m = make_manager(data, size, port, ca);
    if (!m) return 2;
    auto r = m->download_model(id);
    corvane::close_settings_store();
    std::printf("%ld\n", test_support::peak_resident_kib());
    return r ? 0 : 1;
}

// The check of one file, for whole-process timing beside sha256sum.
int verify_child(const fs::path& file, const std::string& digest) {
    return corvane::verify_model_sha256(file, digest, "bench") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // --download-child DATA SIZE PORT CA [direct|hub]: one download in a process of its own.
    if ((argc == 6 || argc == 7) && std::string_view(argv[1]) == "--download-child")
        return download_child(argv[2], std::stoull(argv[3]), std::stoi(argv[4]), argv[5], argc == 7 ? argv[6] : "direct");
    // --verify FILE SHA256: the check of a finished download alone.
    if (argc == 4 && std::string_view(argv[1]) == "--verify") return verify_child(argv[2], argv[3]);
    // --serve SECONDS: the loopback host alone, for timing whole processes side by side; prints
    // its port and CA file.
    if (argc == 3 && std::string_view(argv[1]) == "--serve") {
        std::printf("%d %s\n", rig().host.port(), rig().ca.cert_file().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
        return 0;
    }
    const bool large = std::getenv("VEMTRA_BENCH_LARGE") != nullptr;
    const std::vector<std::int64_t> sizes = large ? std::vector<std::int64_t>{64ll << 20, 1ll << 30} : std::vector<std::int64_t>{4 << 20};
    const int iterations = large ? 3 : 1;
    for (auto s : sizes) {
        benchmark::RegisterBenchmark("BM_DirectDownloadBesideCurl", BM_DirectDownloadBesideCurl)->Arg(s)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HubDownloadBesideCurl", BM_HubDownloadBesideCurl)->Arg(s)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DownloadProcessPeakRss", BM_DownloadProcessPeakRss)->Arg(s)->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HubDownloadProcessPeakRss", BM_HubDownloadProcessPeakRss)->Arg(s)->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_VerifySha256BesideSha256sum", BM_VerifySha256BesideSha256sum)->Arg(s)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    const bool passed = bench_support::run_benchmarks();
    benchmark::Shutdown();
    return passed ? 0 : 1;
}
