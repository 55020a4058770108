// A log flood with the Debug page open: the real main window under Xvfb, over the program's command
// table, shows the Debug page with its live logs while a worker thread logs 2,000 records a second
// for 5 s (info level, debug mode on, the file target writing to a temporary folder). Measured with
// the page feed off, on as the program runs it (records gathered for the page at most every
// kPageLogInterval) and on with a hand-over every turn of the main loop:
// - main_cpu_ms: CPU time of the process's main thread (the GTK loop that hands the records to the
//   page) during the flood; process_cpu_ms: the whole process's;
// - draws_per_s: animation frames in which the page's log view changed, counted in the page by a
//   bench-only script (with the feed off nothing reaches the view);
// - page_records: records the page received.
#include "windows/main_window.h"
#include "logging/logging.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/page_assets.h"
#include "support/program_windows.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

using namespace corvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRecordsPerSecond = 2000;
constexpr auto kFlood = 5s;
constexpr auto kTick = 10ms;

// "bench-count" {on: true} starts counting; {on: false} reports "bench_counted". Says "bench_ready"
// once the live log view is there.
constexpr std::string_view kCounter = R"JS(
const api = window.__CORVANE__;
const view = () => document.querySelector('[data-testid="live-logs"]');
let draws = 0, records = 0, changed = false, since = 0, counting = false;
const frame = () => {
  if (counting && changed) draws++;
  changed = false;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
const watch = new MutationObserver(() => { changed = true; });
const attach = () => {
  const v = view();
  if (!v) return false;
  watch.observe(v, { childList: true, subtree: true, characterData: true });
  return true;
};
api.listen("log://log", () => { if (counting) records++; });
api.listen("bench-count", ({ payload }) => {
  if (payload.on) { draws = 0; records = 0; since = performance.now(); counting = true; return; }
  counting = false;
  void api.invoke("bench_counted", { draws, records, ms: performance.now() - since });
});
api.listen("bench-check-ready", () => { if (view()) void api.invoke("bench_ready", {}); });
if (!attach()) {
  const later = new MutationObserver(() => { if (attach()) later.disconnect(); });
  later.observe(document.documentElement, { childList: true, subtree: true });
}
)JS";

pthread_t main_thread;

double thread_cpu_ms(pthread_t thread) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// 2,000 records a second for 5 s, in steps of 10 ms.
void flood() {
    constexpr int per_tick = int(kRecordsPerSecond * kTick.count() / 1000);
    const auto start = Clock::now();
    int n = 0;
    for (auto tick = start; tick < start + kFlood; tick += kTick) {
        std::this_thread::sleep_until(tick);
        for (int i = 0; i < per_tick; ++i) common::log::info("corvane::bench", "record {} of the flood", n++);
    }
}

class Desk {
public:
    Desk() {
        update_settings([](AppSettings& s) {
            s.onboarding_completed = true;
            s.debug_mode = true;
        });
        pages_.add("/bench-count.js", std::string(kCounter));
        pages_.instrument("/index.html", "/bench-count.js");
        console_ = std::tmpfile();
        (void)logging::install_targets(logging::ConsoleFilter::all_at(0), console_, desktop_.home() / "vemtra.log");
        logging::FILE_LOG_LEVEL = 3;
        logging::DEBUG_MODE = true;
    }
    ~Desk() {
        logging::clear_webview_feed();
        common::log::install(nullptr, nullptr);
        logging::DEBUG_MODE = false;
        std::fclose(console_);
    }

    // Runs the program's loop on this thread and `work` on another one once the Debug page shows
    // its live logs; the loop ends after it.
    int run(const std::function<void()>& work) {
        test_support::ProgramWindows program;
        program.assets = pages_.provider();
        program.show_main = true;
        program.limit = 3600s;
        program.own_commands = [this](shell::App&, shell::IpcRequest& r) {
            if (!r.command.starts_with("bench_")) return false;
            {
                std::lock_guard lock(mu_);
                if (r.command == "bench_ready") ready_ = true;
                else counts_.push_back(r.args);
            }
            cv_.notify_all();
            r.responder.ok(nullptr);
            return true;
        };
        auto code = test_support::run_program_windows(program, [&](shell::App& app) {
            app_ = app.shared_from_this();
            main_ = app.get_window(std::string(kMainWindowLabel));
            // The section is asked for again until the page listens and shows it.
            const auto until = Clock::now() + bench_support::kAnswerLimit;
            while (!ready() && Clock::now() < until) {
                main_->emit("open-section", "debug");
                main_->emit("bench-check-ready", nullptr);
                std::unique_lock lock(mu_);
                cv_.wait_for(lock, 200ms, [&] { return ready_; });
            }
            work();
            main_.reset();
            app_.reset();
        });
        return code && *code == 0 ? 0 : 1;
    }

    shell::App& app() { return *app_; }
    shell::Window& main() { return *main_; }
    bool ready() {
        std::lock_guard lock(mu_);
        return ready_;
    }

    // The page's next count (none within the answer limit).
    std::optional<common::ojson> count() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, bench_support::kAnswerLimit, [&] { return !counts_.empty(); })) return std::nullopt;
        auto out = counts_.front();
        counts_.erase(counts_.begin());
        return out;
    }

private:
    test_support::BenchDesktop desktop_;
    test_support::PageAssets pages_;
    std::FILE* console_ = nullptr;
    std::shared_ptr<shell::App> app_;
    std::shared_ptr<shell::Window> main_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::vector<common::ojson> counts_;
};

std::unique_ptr<Desk> the_desk;

// `interval`: none, the feed is off; zero, every turn of the loop.
void log_flood(benchmark::State& state, std::optional<std::chrono::milliseconds> interval) {
    auto& d = *the_desk;
    if (!d.ready()) return state.SkipWithError("the Debug page never showed its live logs");
    if (interval) logging::send_page_records_to(d.app(), *interval);
    else logging::clear_webview_feed();
    double main_ms = 0, process_ms = 0, draws = 0, records = 0, seconds = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(1s); // what the last flood left is drawn
        d.main().emit("bench-count", {{"on", true}});
        const double main0 = thread_cpu_ms(main_thread), process0 = process_cpu_ms();
        const auto t0 = Clock::now();
        std::thread(flood).join();
        const auto t1 = Clock::now();
        main_ms += thread_cpu_ms(main_thread) - main0;
        process_ms += process_cpu_ms() - process0;
        // The page's count covers the flood and the last batch it draws.
        std::this_thread::sleep_for(300ms);
        d.main().emit("bench-count", {{"on", false}});
        const auto counted = d.count();
        if (!counted) return state.SkipWithError("the page never reported its draws");
        draws += (*counted)["draws"].get<double>();
        records += (*counted)["records"].get<double>();
        seconds += (*counted)["ms"].get<double>() / 1e3;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    logging::clear_webview_feed();
    const double n = double(state.iterations());
    state.counters["main_cpu_ms"] = main_ms / n;
    state.counters["process_cpu_ms"] = process_ms / n;
    state.counters["draws_per_s"] = seconds > 0 ? draws / seconds : 0;
    state.counters["page_records"] = records / n;
}

void Debug_LogFlood_FeedOff(benchmark::State& state) { log_flood(state, std::nullopt); }
void Debug_LogFlood_FeedOn(benchmark::State& state) { log_flood(state, logging::kPageLogInterval); }
void Debug_LogFlood_FeedOnEveryTurn(benchmark::State& state) { log_flood(state, std::chrono::milliseconds::zero()); }

} // namespace

BENCHMARK(Debug_LogFlood_FeedOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Debug_LogFlood_FeedOn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Debug_LogFlood_FeedOnEveryTurn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    main_thread = pthread_self();
    the_desk = std::make_unique<Desk>();
    bool passed = false;
    const int code = the_desk->run([&passed] { passed = bench_support::run_benchmarks(); });
    benchmark::Shutdown();
    // The program and its X server end before the process does.
    the_desk.reset();
    return code == 0 && passed ? 0 : 1;
}
