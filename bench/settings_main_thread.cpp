// The main thread while the settings page changes a setting 20 times in quick succession (one
// change every 25 ms, as quick clicks on a switch) on a disk whose every sync takes 150 ms: the
// longest time a task posted to the GTK main thread waited before it ran, beside the same figure
// for a bare GTK loop that changes nothing, with the load average of the machine. Each run checks
// that every change was answered as stored, that 20 saves were written and that the file holds
// the last change. A smoke run (a minimum time below 10 ms) uses a 5 ms disk.
#include "command_table/registry.h"
#include "common/files.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "support/bench_figures.h"
#include "support/bench_runs.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/slow_disk.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace corvane;
using common::ojson;
using Clock = std::chrono::steady_clock;

bool g_smoke = false;

constexpr int kChanges = 20;
constexpr auto kClickGap = std::chrono::milliseconds(25);
constexpr auto kProbeGap = std::chrono::milliseconds(2);
// How long the bare loop is watched before the changes; they are watched until their last answer.
constexpr auto kBareWatch = std::chrono::seconds(2);

// What the probe saw: the longest wait of a posted task since the last take, and the changes'
// answers.
struct Watch {
    std::mutex mu;
    double longest_ms = 0;      // guarded by mu
    std::vector<ojson> answers; // guarded by mu
    std::atomic<bool> done{false};

    double take_longest() {
        std::lock_guard lock(mu);
        return std::exchange(longest_ms, 0.0);
    }
    std::size_t answered() {
        std::lock_guard lock(mu);
        return answers.size();
    }
};

// Posts a task to the main thread every kProbeGap and keeps the longest time one waited to run.
void probe(shell::App& app, const std::shared_ptr<Watch>& watch) {
    while (!watch->done) {
        const auto posted = Clock::now();
        app.post([watch, posted] {
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            std::lock_guard lock(watch->mu);
            watch->longest_ms = std::max(watch->longest_ms, waited);
        });
        std::this_thread::sleep_for(kProbeGap);
    }
}

// As the settings page: one change of paste_delay_ms (101, 102, ...) every kClickGap, each
// dispatched on the main thread as a page's call is.
void click(shell::App& app, const std::shared_ptr<Watch>& watch) {
    for (int i = 1; i <= kChanges; ++i) {
        app.post([&app, watch, i] {
            shell::IpcRequest request{"change_paste_delay_ms_setting", ojson{{"ms", 100 + i}}, "main",
                                      shell::IpcResponder([watch](const ojson& envelope) {
                                          std::lock_guard lock(watch->mu);
                                          watch->answers.push_back(envelope);
                                      })};
            if (!ipc::invoke_handler(app, request)) request.responder.error("not found");
        });
        std::this_thread::sleep_for(kClickGap);
    }
}

// The longest stalls of one GTK loop: first while it only runs the probe (the bare loop), then
// while the page's 20 changes go to it, until the last is answered.
struct Stalls {
    double bare_ms = 0, changes_ms = 0;
};

// Why the run went wrong, or "".
std::string watch_loop(Watch& seen, Stalls& stalls) {
    auto watch = std::shared_ptr<Watch>(&seen, [](Watch*) {});
    shell::AppBuilder builder;
    builder.args({"vemtra"});
    builder.invoke_handler(ipc::invoke_handler);
    std::thread probing, driving;
    builder.setup([&](shell::App& app) -> common::Status {
        probing = std::thread([&app, watch] { probe(app, watch); });
        driving = std::thread([&app, watch, &stalls] {
            std::this_thread::sleep_for(kBareWatch);
            stalls.bare_ms = watch->take_longest();
            click(app, watch);
            const auto start = Clock::now();
            while (watch->answered() < kChanges && Clock::now() - start < bench_support::kAnswerLimit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stalls.changes_ms = watch->take_longest();
            watch->done = true;
            app.exit(0);
        });
        return {};
    });
    auto code = test_support::run_on_gtk(builder, test_support::page_context(std::make_shared<shell::AssetProvider>()),
                                         {}, std::chrono::seconds(120));
    watch->done = true;
    for (auto* t : {&probing, &driving})
        if (t->joinable()) t->join();
    if (!code) return code.error();
    if (*code != 0) return "the loop did not end by itself";
    return "";
}

// What the changes must have stored: every answer ok, one save each, the last value on disk.
std::string check_stored(Watch& watch, const test_support::TempDir& data, std::uint64_t saves_before) {
    std::lock_guard lock(watch.mu);
    if (watch.answers.size() != kChanges) return fmt::format("{} of {} changes answered", watch.answers.size(), kChanges);
    for (const auto& a : watch.answers)
        if (a.value("status", "") != "ok") return "a change was not stored: " + a.dump();
    if (const auto saves = settings_store().saves_completed() - saves_before; saves != kChanges)
        return fmt::format("{} saves written for {} changes", saves, kChanges);
    auto text = common::read_file(data / "settings_store.json");
    if (!text) return "no settings file";
    const auto stored = nlohmann::json::parse(*text)["settings"]["paste_delay_ms"];
    if (stored != 100 + kChanges) return "the file holds paste_delay_ms " + stored.dump();
    return "";
}

void BM_MainThreadLongestStall(benchmark::State& state) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    test_support::TempDir data;
    auto disk = std::make_shared<test_support::SlowDisk>(std::chrono::milliseconds(g_smoke ? 5 : 150));
    open_settings_store(data.path(), SettingsStoreOptions{nullptr, std::chrono::milliseconds(100), data / "key", disk});
    (void)flush_settings_store(); // the first save of the defaults, before the watch
    const double load_before = bench_support::load_average_1m();
    Stalls stalls;
    for (auto _ : state) {
        Watch seen;
        const auto saves_before = settings_store().saves_completed();
        const auto start = Clock::now();
        if (auto failed = watch_loop(seen, stalls); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (auto wrong = check_stored(seen, data, saves_before); !wrong.empty()) {
            bench_support::wrong_result(state, wrong);
            break;
        }
    }
    state.counters["bare_loop_stall_ms"] = stalls.bare_ms;
    state.counters["changes_stall_ms"] = stalls.changes_ms;
    state.counters["sync_ms"] = g_smoke ? 5 : 150;
    state.counters["load_1m_before"] = load_before;
    state.counters["load_1m_after"] = bench_support::load_average_1m();
    close_settings_store();
}
BENCHMARK(BM_MainThreadLongestStall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    g_smoke = bench_support::smoke_run(argc, argv);
    return bench_support::main(argc, argv);
}
