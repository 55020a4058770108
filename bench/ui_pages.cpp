// The web pages in the real GTK/WebKitGTK windows under Xvfb, over the program's own command table
// and settings store, on a data folder of a user who finished onboarding (40 dictations in the
// history, the starter phrases), with typing set up as at the program's start (so Home shows what
// a user sees, not that typing is unavailable):
// - Overlay_ShowToPaint: from the native show request (show_overlay "recording") to the second
//   animation frame after the page's card exists, beside a bare page that only toggles a div on the
//   same event (no commands);
// - Home_FirstPaint: from creating the main window to the second animation frame after Home shows
//   its status, the latest dictation and the phrases (all read through the bridge), beside
//   BarePage_FirstPaint: the bare page in a window of the same kind. Both run in a program that is
//   already up (GTK started, the overlay and review card in their web process), each window in a
//   web process made for it as the main window's is at the program's start, so the difference is
//   what the main page itself costs.
//   Home_FirstPaint's counter `from_start_ms` is the process's first Home: from the start of the
//   program's start-up in this process (before the GTK back end is loaded and the application is
//   built; the X server is already running) to Home's paint, the main window made and shown by the
//   set-up step as at a user's start. It is measured once and has no bare-page counterpart.
//   Where a first paint's time goes, in the page's own clock from the start of its navigation
//   (counters of the FirstPaint benchmarks, means): html_ms, the page's HTML received; script_ms,
//   its scripts loaded and run (DOMContentLoaded); frame_ms (the main window only), the shell's
//   frame drawn, before its data; data_ms, the page's selectors all there; paint_ms, the second
//   frame after that, when the report is sent. The rest of the measured time is the window and its
//   web process being made, before the navigation starts.
// A bench-only script in the pages reports the frame through the bridge. Bundle sizes:
// bench/ui_bundle.mjs.
#include "windows/main_window.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/page_assets.h"
#include "support/program_windows.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <condition_variable>
#include <map>
#include <future>
#include <mutex>
#include <thread>

using namespace corvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Reports "painted" with the page's name on the second animation frame after every selector of the
// page's list (separated by " && ") matches.
constexpr std::string_view kProbe = R"JS(
(() => {
  const api = window.__CORVANE__;
  const name = document.documentElement.dataset.benchName || location.pathname;
  const frameSelector = document.documentElement.dataset.benchFrame;
  const marks = {};
  const report = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    marks.html_ms = nav ? nav.responseEnd : 0;
    marks.script_ms = nav ? nav.domContentLoadedEventStart : 0;
    marks.data_ms = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      marks.paint_ms = performance.now();
      api.invoke("bench_painted", { name, marks });
    }));
  };
  const selectors = document.documentElement.dataset.benchSelector.split(" && ");
  const there = () => selectors.every((s) => document.querySelector(s));
  const look = () => {
    if (frameSelector && marks.frame_ms === undefined && document.querySelector(frameSelector)) marks.frame_ms = performance.now();
    return there();
  };
  const whenThere = () => {
    if (look()) return report();
    const seen = new MutationObserver(() => {
      if (look()) { seen.disconnect(); report(); }
    });
    seen.observe(document.documentElement, { childList: true, subtree: true, attributes: true });
  };
  if (document.documentElement.dataset.benchOn === "show") api.listen("show-overlay", whenThere);
  else whenThere();
})();
)JS";

// The bare page: a div toggled by "show-overlay", nothing else.
constexpr std::string_view kBarePage = R"(<!doctype html>
<html data-bench-selector=".card" data-bench-on="@ON@"><head><meta charset="utf-8"><script src="/bare.js"></script>
<script src="/bench-probe.js"></script></head><body></body></html>)";
constexpr std::string_view kBareScript = R"JS(
const show = () => { const d = document.createElement("div"); d.className = "card"; d.textContent = "card"; document.body.replaceChildren(d); };
if (document.documentElement.dataset.benchOn === "show") window.__CORVANE__.listen("show-overlay", show);
else addEventListener("DOMContentLoaded", show);
)JS";

// Home with what it reads: the status, the latest dictation and the phrases.
constexpr std::string_view kHomeSelectors =
    R"(#home-hero-title && section[aria-labelledby="home-recent"] button[aria-expanded] && section[aria-labelledby="home-phrases"] li)";

// The main window's frame: the sidebar and title bar around the page.
constexpr std::string_view kShellFrame = "[data-section] nav";

constexpr int kSeededDictations = 40;

std::string replace(std::string s, std::string_view what, std::string_view with) {
    if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

test_support::PageAssets bench_pages() {
    test_support::PageAssets pages;
    pages.add("/bench-probe.js", std::string(kProbe));
    pages.add("/bare.js", std::string(kBareScript));
    pages.add("/bare-show.html", replace(std::string(kBarePage), "@ON@", "show"));
    pages.add("/bare-load.html", replace(std::string(kBarePage), "@ON@", "load"));
    // The pages themselves, with the probe after their own scripts.
    pages.instrument("/src/overlay/index.html", "/bench-probe.js", R"~(data-bench-selector=".ov-card:not(.leaving)" data-bench-on="show")~");
    pages.instrument("/index.html", "/bench-probe.js",
                     fmt::format(R"~(data-bench-selector='{}' data-bench-frame="{}" data-bench-on="load")~", kHomeSelectors, kShellFrame));
    return pages;
}

// The program on GTK, with a way to wait for the probe's reports. WebKit wants its loop on the
// process's main thread, so the loop runs there and the benchmarks on a thread of their own.
class Desk {
public:
    Desk() { test_support::seed_onboarded_user(desktop_.data_dir(), kSeededDictations); }

    // Runs the program's loop on this thread and `work` on another one once the program's windows
    // exist; the loop ends after it. Before `work`, waits for the first Home of the process.
    int run(const std::function<void()>& work) {
        test_support::ProgramWindows program;
        program.assets = pages_.provider();
        program.data_dir = desktop_.data_dir();
        program.show_main = true;
        program.text_delivery = true;
        program.limit = 3600s;
        program.own_commands = [this](shell::App&, shell::IpcRequest& r) {
            if (r.command != "bench_painted") return false;
            {
                std::lock_guard lock(mu_);
                painted_.push_back({r.args.value("name", ""), Clock::now(), r.args.value("marks", common::ojson::object())});
            }
            cv_.notify_all();
            r.responder.ok(nullptr);
            return true;
        };
        const auto start = Clock::now();
        auto code = test_support::run_program_windows(program, [&](shell::App& app) {
            app_ = app.shared_from_this();
            if (const auto home = painted("/", start)) first_home_ = *home - start;
            if (auto main = app.get_window(std::string(kMainWindowLabel))) (void)main->destroy();
            work();
            app_.reset();
        });
        return code && *code == 0 ? 0 : 1;
    }
    shell::App& app() { return *app_; }
    // The process's first Home, from the start of the program's start-up.
    std::optional<Clock::duration> first_home() const { return first_home_; }

    // The time of the next report from `name` after `since` (none within the answer limit).
    std::optional<Clock::time_point> painted(const std::string& name, Clock::time_point since, common::ojson* marks = nullptr) {
        std::unique_lock lock(mu_);
        std::optional<Clock::time_point> at;
        cv_.wait_for(lock, bench_support::kAnswerLimit, [&] {
            for (const auto& p : painted_)
                if (p.name == name && p.at >= since) {
                    at = p.at;
                    if (marks) *marks = p.marks;
                }
            return at.has_value();
        });
        return at;
    }

    void create(const std::string& label, const std::string& url, bool overlay_like) {
        shell::WindowConfig c = overlay_like ? shell::WindowConfig{} : main_window_config();
        c.label = label;
        c.url = url;
        c.visible = true;
        // A first paint is in a web process made for its window, as at the program's start, not
        // in the one the overlay and review card share: a data folder of its own puts it there.
        if (!overlay_like) c.data_directory = first_paint_dir_.path();
        if (overlay_like) {
            c.inner_size = overlay_size_for("recording");
            c.decorations = false;
            c.transparent = true;
            c.focusable = false;
        }
        std::promise<void> done;
        app_->post([&] {
            (void)app_->create_window(c);
            done.set_value();
        });
        done.get_future().get();
    }

private:
    test_support::BenchDesktop desktop_;
    test_support::TempDir first_paint_dir_;
    test_support::PageAssets pages_ = bench_pages();
    std::shared_ptr<shell::App> app_;
    std::optional<Clock::duration> first_home_;
    std::mutex mu_;
    std::condition_variable cv_;
    struct Painted {
        std::string name;
        Clock::time_point at;
        common::ojson marks; // the page's milestones, ms since its navigation started
    };
    std::vector<Painted> painted_;
};

std::unique_ptr<Desk> the_desk;

Desk& desk() { return *the_desk; }

void settle() { std::this_thread::sleep_for(400ms); }

void Overlay_ShowToPaint(benchmark::State& state) {
    auto& d = desk();
    settle();  // the page has loaded
    for (auto _ : state) {
        const auto t0 = Clock::now();
        show_overlay(d.app(), "recording");
        const auto t1 = d.painted("/src/overlay/index.html", t0);
        if (!t1) return state.SkipWithError("the overlay never reported its card");
        state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
        hide_recording_overlay(d.app());
        settle();
    }
}

void BarePage_ShowToPaint(benchmark::State& state) {
    auto& d = desk();
    static bool created = false;
    if (!created) {
        d.create("bare_overlay", "/bare-show.html", true);
        created = true;
        settle();
    }
    auto w = d.app().get_window("bare_overlay");
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w->emit("show-overlay", "recording");
        const auto t1 = d.painted("/bare-show.html", t0);
        if (!t1) return state.SkipWithError("the bare page never reported");
        state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
        settle();
    }
}

void FirstPaint(benchmark::State& state, const std::string& label, const std::string& url) {
    auto& d = desk();
    std::map<std::string, double> sums;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        d.create(label, url, false);
        common::ojson marks;
        const auto t1 = d.painted(url, t0, &marks);
        if (!t1) return state.SkipWithError("the page never reported its first paint");
        state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
        for (const auto& [k, v] : marks.items())
            if (v.is_number()) sums[k] += v.get<double>();
        (void)d.app().get_window(label)->destroy();
        settle();
    }
    for (const auto& [k, total] : sums) state.counters[k] = total / double(state.iterations());
}

// The main window's label: the program's commands answer only their own windows.
void Home_FirstPaint(benchmark::State& state) {
    FirstPaint(state, std::string(kMainWindowLabel), "/");
    if (const auto first = desk().first_home())
        state.counters["from_start_ms"] = std::chrono::duration<double, std::milli>(*first).count();
}
void BarePage_FirstPaint(benchmark::State& state) { FirstPaint(state, "bare_main", "/bare-load.html"); }

} // namespace

BENCHMARK(Overlay_ShowToPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BarePage_ShowToPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Home_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BarePage_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    the_desk = std::make_unique<Desk>();
    bool passed = false;
    const int code = the_desk->run([&passed] { passed = bench_support::run_benchmarks(); });
    benchmark::Shutdown();
    // The program and its X server end before the process does.
    the_desk.reset();
    return code == 0 && passed ? 0 : 1;
}
