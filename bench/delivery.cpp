// Text delivery into a real GTK entry under Xvfb: 1,000 characters typed by the program's keyboard
// simulator against `xdotool type --delay 0`, and a paste through the program's clipboard cycle
// against `xclip` + `xdotool key ctrl+v`, each timed until the window reports the whole text.
// Each iteration takes seconds: for figures, run with --benchmark_min_time=30 (six or so iterations).
#include "clipboard/clipboard.h"
#include "clipboard/text_delivery.h"
#include "platform/spawn.h"
#include "platform/x11/desktop.h"
#include "support/child_process.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/x11_windows.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#undef Status

#include <fstream>
#include <thread>

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChars = 1000;

std::string thousand_chars() {
    std::string out;
    const std::string words[] = {"patient ", "reports ", "mild ", "pain ", "since ", "monday "};
    for (std::size_t i = 0; out.size() < kChars; ++i) out += words[i % 6];
    out.resize(kChars);
    return out;
}

struct Desk {
    test_support::TempDir home;
    test_support::Xvfb x;
    Display* keeper = nullptr;
    test_support::ScopedEnv env;
    std::optional<test_support::ChildProcess> window;
    std::filesystem::path report = home / "report.txt";
    std::shared_ptr<TextDelivery> delivery;
    std::unique_ptr<test_support::HeadlessApp> app;

    Desk() {
        keeper = XOpenDisplay(x.display().c_str()); // the server resets when its last client leaves
        env.set("DISPLAY", x.display()).set("NO_AT_BRIDGE", "1");
        window.emplace(std::vector<std::string>{(test_support::binary_dir() / "tests" / "text_window").string(),
                                                "bench-entry", report.string(), "entry"},
                       std::map<std::string, std::optional<std::string>>{}, home.path());
        test_support::X11Windows look(x.display());
        unsigned long id = 0;
        for (int i = 0; i < 3000 && !id; ++i) {
            auto found = look.find("bench-entry");
            if (!found.empty() && look.viewable(found.front()) && std::filesystem::exists(report)) id = found.front();
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        DeliveryEnv denv;
        denv.desktop = *platform::x11::open_desktop(x.display());
        delivery = std::make_shared<TextDelivery>(std::move(denv));
        auto keysim = std::make_shared<KeyboardSimulatorState>(*delivery->desktop().make_key_sim());
        app = std::make_unique<test_support::HeadlessApp>([this, keysim](shell::AppBuilder& b) {
            b.manage(delivery);
            b.manage(keysim);
        });
        delivery->desktop().focus->force_foreground_window(id);
    }
    ~Desk() {
        app.reset();
        delivery.reset();
        window.reset();
        if (keeper) XCloseDisplay(keeper);
    }

    std::size_t entry_length() {
        std::ifstream in(report);
        std::string line;
        std::getline(in, line);
        const auto tab = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
        return tab == std::string::npos ? 0 : line.size() - tab - 1;
    }
    void wait_for(std::size_t length) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (entry_length() != length && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void clear_entry() {
        auto sim = lock_keyboard_simulator(app->app());
        (void)sim->sim().key(platform::vk::Control, platform::KeyDirection::Press);
        (void)sim->sim().key(0x41, platform::KeyDirection::Click);
        (void)sim->sim().key(platform::vk::Control, platform::KeyDirection::Release);
        (void)sim->sim().key(platform::vk::Delete, platform::KeyDirection::Click);
        wait_for(0);
    }
};

Desk& desk() {
    static Desk d;
    return d;
}

// Times one delivery of the text: from its start until the window reports all of it.
template <class Deliver>
double time_one(Desk& d, const std::string& text, Deliver deliver) {
    d.clear_entry();
    const auto t0 = Clock::now();
    deliver(d, text);
    d.wait_for(kChars);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The program's way and the reference tool's way, alternately in each iteration so that both see
// the same load; the time reported is the program's, the counters give both.
template <class Ours, class Theirs>
void side_by_side(benchmark::State& state, Ours ours, Theirs theirs) {
    auto& d = desk();
    const auto text = thousand_chars();
    double ours_s = 0, theirs_s = 0;
    for (auto _ : state) {
        const double t = time_one(d, text, ours);
        theirs_s += time_one(d, text, theirs);
        ours_s += t;
        state.SetIterationTime(t);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1000 * ours_s / n;
    state.counters["theirs_ms"] = 1000 * theirs_s / n;
    state.counters["ours_chars_per_s"] = double(kChars) * n / ours_s;
    state.counters["theirs_chars_per_s"] = double(kChars) * n / theirs_s;
    state.counters["speed_ratio"] = theirs_s / ours_s;
}

void DirectTyping_VsXdotoolType(benchmark::State& state) {
    side_by_side(
        state, [](Desk& d, const std::string& text) { (void)lock_keyboard_simulator(d.app->app())->sim().text(text); },
        [](Desk&, const std::string& text) { (void)platform::run_process({"xdotool", "type", "--delay", "0", text}); });
}

void Paste_VsXclipCtrlV(benchmark::State& state) {
    side_by_side(
        state, [](Desk& d, const std::string& text) { (void)paste_text(text, d.app->app()); },
        [](Desk& d, const std::string& text) {
            std::ofstream(d.home / "clip.txt") << text;
            (void)platform::run_process({"xclip", "-i", "-selection", "clipboard", (d.home / "clip.txt").string()});
            (void)platform::run_process({"xdotool", "key", "ctrl+v"});
        });
}

BENCHMARK(DirectTyping_VsXdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Paste_VsXclipCtrlV)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
