// The cost of the command frame. Headless: `is_portable` and `check_icd10_codes {"text": ...}` taken
// through the dispatcher on the main thread (request, argument decoding, the body, the answer
// encoded as the envelope text a page receives) against the bare body in the same run; the
// difference is the frame's overhead per call. Under Xvfb: a page of the GTK back end awaits 1,000
// `is_portable` calls and 1,000 calls of an unknown name, which the shell answers alone; the ratio
// of the two times is the frame's share of a page's round trip.
#include "commands/ai.h"
#include "commands/app.h"
#include "common/json_out.h"
#include "command_table/registry.h"
#include "settings/settings.h"
#include "shell/builder.h"
#include "support/command_app.h"
#include "support/gtk_app.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/core.h>
#include <string>
#include <string_view>

namespace {

using namespace corvane;
using common::ojson;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

// Runs kBatch calls on the main thread per iteration; the time reported is that of the batch, in
// microseconds, which reads as nanoseconds per call.
template <class F>
void on_main_thread(benchmark::State& state, test_support::CommandApp& app, F call) {
    for (auto _ : state) {
        double seconds = 0;
        app.host().on_main([&] {
            const auto start = Clock::now();
            for (int i = 0; i < kBatch; ++i) call();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
    }
}

// One call through the command frame, answered within it: the envelope's text.
std::string dispatch(test_support::CommandApp& app, const char* command, const ojson& args) {
    std::string text;
    shell::IpcRequest request{command, args, "main",
                              shell::IpcResponder([&](const ojson& envelope) { text = common::dump_compact(envelope); })};
    benchmark::DoNotOptimize(ipc::invoke_handler(app.app(), request));
    return text;
}

void BM_IsPortableBare(benchmark::State& state) {
    test_support::CommandApp app;
    on_main_thread(state, app, [] { benchmark::DoNotOptimize(commands::is_portable()); });
}
BENCHMARK(BM_IsPortableBare)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The envelope of each dispatched call must be the command's answer.
void dispatched(benchmark::State& state, const char* command, const ojson& args, std::string_view answer) {
    test_support::CommandApp app;
    std::string text;
    on_main_thread(state, app, [&] { text = dispatch(app, command, args); });
    if (text != answer) bench_support::wrong_result(state, fmt::format("{} answered {}", command, text));
}

void BM_IsPortableDispatched(benchmark::State& state) {
    dispatched(state, "is_portable", ojson::object(), R"({"status":"ok","data":false})");
}
BENCHMARK(BM_IsPortableDispatched)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A command with an argument that runs on the main thread (the settings commands run on the
// command pool): this edition answers it at once.
void BM_CheckCodesBare(benchmark::State& state) {
    test_support::CommandApp app;
    on_main_thread(state, app, [] { benchmark::DoNotOptimize(commands::check_icd10_codes("I10 and E11.9")); });
}
BENCHMARK(BM_CheckCodesBare)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CheckCodesDispatched(benchmark::State& state) {
    const auto answer = common::dump_compact(ojson{{"status", "error"}, {"error", commands::check_icd10_codes("").error()}});
    dispatched(state, "check_icd10_codes", ojson{{"text", "I10 and E11.9"}}, answer);
}
BENCHMARK(BM_CheckCodesDispatched)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- a page under Xvfb ----------------------------------------------------------------------------

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/bench.js"></script></head><body>bench</body></html>)";

constexpr std::string_view kScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const N = 1000;
  const time = async (name) => {
    const start = performance.now();
    for (let i = 0; i < N; ++i) await api.invoke(name, {});
    return performance.now() - start;
  };
  await time("is_portable"); // warm-up
  const known = await time("is_portable");
  const unknown = await time("no_such_command_here");
  await api.invoke("report", { known, unknown });
})();
)JS";

void BM_PageAwaitsThousandCalls(benchmark::State& state) {
    test_support::Xvfb x;
    test_support::PrivateDesktopHome home;
    home.env().set("DISPLAY", x.display());
    test_support::TempDir data;
    open_settings_store(data.path(), SettingsStoreOptions{nullptr, std::chrono::milliseconds(100), data / "key"});
    double known = 0, unknown = 0;
    for (auto _ : state) {
        auto assets = std::make_shared<shell::AssetProvider>();
        assets->add("/index.html", kPage);
        assets->add("/bench.js", kScript);
        shell::AppBuilder builder;
        builder.args({"vemtra"});
        builder.invoke_handler([&](shell::App& app, shell::IpcRequest& r) {
            if (r.command != "report") return ipc::invoke_handler(app, r);
            known = r.args.value("known", 0.0);
            unknown = r.args.value("unknown", 0.0);
            r.responder.ok(nullptr);
            app.exit(0);
            return true;
        });
        builder.setup([](shell::App& app) -> common::Status {
            shell::WindowConfig c;
            c.label = "main";
            c.url = "/";
            if (auto w = app.create_window(c); !w) return common::err(w.error());
            return {};
        });
        auto code = test_support::run_on_gtk(builder, test_support::page_context(assets), {}, std::chrono::seconds(120));
        if (!code || *code != 0) {
            state.SkipWithError(code ? "the page did not report" : code.error().c_str());
            break;
        }
        state.SetIterationTime((known + unknown) / 1000.0);
    }
    state.counters["known_ms"] = known;
    state.counters["unknown_ms"] = unknown;
    state.counters["ratio"] = unknown > 0 ? known / unknown : 0;
    close_settings_store();
}
BENCHMARK(BM_PageAwaitsThousandCalls)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
