// The web pages in the real GTK/WebKitGTK windows under Xvfb:
// - Overlay_ShowToPaint: from the native show request (show_overlay "recording") to the second
//   animation frame after the page's card exists, beside a bare page that only toggles a div on the
//   same event (no commands);
// - Main_FirstPaint: from creating the main window to its page's second animation frame after it
//   rendered, beside the bare page in the same kind of window.
// A bench-only script in the pages reports the frame through the bridge. Bundle sizes:
// bench/ui_bundle.mjs.
#include "lib/app_context.h"
#include "lib/main_window.h"
#include "overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/gtk_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

using namespace corvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Reports "painted" with the page's name on the second animation frame after `selector` matches.
constexpr std::string_view kProbe = R"JS(
(() => {
  const api = window.__CORVANE__;
  const name = document.documentElement.dataset.benchName || location.pathname;
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => api.invoke("bench_painted", { name })));
  const selector = document.documentElement.dataset.benchSelector;
  const whenThere = () => {
    if (document.querySelector(selector)) return report();
    const seen = new MutationObserver(() => {
      if (document.querySelector(selector)) { seen.disconnect(); report(); }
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

std::string replace(std::string s, std::string_view what, std::string_view with) {
    if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

struct Pages {
    std::list<std::string> storage;  // the added files' bytes, which the provider points into
    std::shared_ptr<shell::AssetProvider> assets = std::make_shared<shell::AssetProvider>(*embedded_assets());

    Pages() {
        add("/bench-probe.js", std::string(kProbe));
        add("/bare.js", std::string(kBareScript));
        add("/bare-show.html", replace(std::string(kBarePage), "@ON@", "show"));
        add("/bare-load.html", replace(std::string(kBarePage), "@ON@", "load"));
        // The pages themselves, with the probe after their own scripts.
        instrument("/src/overlay/index.html", ".ov-card:not(.leaving)", "show");
        instrument("/index.html", "#root > *", "load");
    }
    void add(std::string path, std::string body) {
        storage.push_back(std::move(body));
        assets->add(std::move(path), storage.back());
    }
    void instrument(const std::string& path, std::string_view selector, std::string_view on) {
        auto page = std::string(assets->get(path)->bytes);
        page = replace(page, "<html ", fmt::format("<html data-bench-selector=\"{}\" data-bench-on=\"{}\" ", selector, on));
        page = replace(page, "</head>", "<script type=\"module\" src=\"/bench-probe.js\"></script></head>");
        add(path, page);
    }
};

// The program on GTK, with a way to wait for the probe's reports. WebKit wants its loop on the
// process's main thread, so the loop runs there and the benchmarks on a thread of their own.
class Desk {
public:
    Desk() {
        env_.set("DISPLAY", x_.display()).set("NO_AT_BRIDGE", "1").set("HOME", home_.path().string());
        SettingsStoreOptions store;
        store.key_file = home_ / "secret.key";
        open_settings_store(home_.path(), store);
    }
    ~Desk() { close_settings_store(); }

    // Runs the program's loop on this thread and `work` on another one; the loop ends after it.
    int run(const std::function<void()>& work) {
        shell::AppBuilder builder;
        builder.args({"vemtra"});
        builder.invoke_handler([this](shell::App&, shell::IpcRequest& r) {
            if (r.command == "bench_painted") {
                {
                    std::lock_guard lock(mu_);
                    painted_.push_back({r.args.value("name", ""), Clock::now()});
                }
                cv_.notify_all();
                r.responder.ok(nullptr);
                return true;
            }
            if (r.command == "get_app_settings") {
                r.responder.ok(common::ojson{{"bindings", common::ojson::object()}, {"push_to_talk", false}});
                return true;
            }
            return false;
        });
        std::promise<void> ready;
        builder.setup([this, &ready](shell::App& app) -> common::Status {
            app_ = app.shared_from_this();
            create_recording_overlay(app);
            ready.set_value();
            return {};
        });
        std::thread worker;
        auto code = test_support::run_on_gtk(builder, test_support::page_context(pages_.assets), [&](shell::App& app) {
            worker = std::thread([&] {
                ready.get_future().wait();
                work();
                app.exit(0);
            });
        }, 3600s);
        worker.join();
        app_.reset();
        return code && *code == 0 ? 0 : 1;
    }
    shell::App& app() { return *app_; }

    // The time of the next report from `name` after `since` (none within 10 s).
    std::optional<Clock::time_point> painted(const std::string& name, Clock::time_point since) {
        std::unique_lock lock(mu_);
        std::optional<Clock::time_point> at;
        cv_.wait_for(lock, 10s, [&] {
            for (const auto& [n, t] : painted_)
                if (n == name && t >= since) at = t;
            return at.has_value();
        });
        return at;
    }

    void create(const std::string& label, const std::string& url, bool overlay_like) {
        shell::WindowConfig c = overlay_like ? shell::WindowConfig{} : main_window_config();
        c.label = label;
        c.url = url;
        c.visible = true;
        if (overlay_like) {
            c.inner_size = {272, 68};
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
    test_support::TempDir home_;
    test_support::Xvfb x_;
    test_support::ScopedEnv env_;
    Pages pages_;
    std::shared_ptr<shell::App> app_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Clock::time_point>> painted_;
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

void FirstPaint(benchmark::State& state, const std::string& url) {
    auto& d = desk();
    int n = 0;
    for (auto _ : state) {
        const std::string label = fmt::format("first_paint_{}", n++);
        const auto t0 = Clock::now();
        d.create(label, url, false);
        const auto t1 = d.painted(url == "/" ? "/" : url, t0);
        if (!t1) return state.SkipWithError("the page never reported its first paint");
        state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
        (void)d.app().get_window(label)->destroy();
        settle();
    }
}

void Main_FirstPaint(benchmark::State& state) { FirstPaint(state, "/"); }
void BarePage_FirstPaint(benchmark::State& state) { FirstPaint(state, "/bare-load.html"); }

} // namespace

BENCHMARK(Overlay_ShowToPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BarePage_ShowToPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Main_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BarePage_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    the_desk = std::make_unique<Desk>();
    const int code = the_desk->run([] { benchmark::RunSpecifiedBenchmarks(); });
    benchmark::Shutdown();
    // The program and its X server end before the process does.
    the_desk.reset();
    return code;
}
