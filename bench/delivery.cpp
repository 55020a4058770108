// Text delivery into a real GTK entry under Xvfb: 1,000 characters typed by the program's keyboard
// simulator against `xdotool type --delay 0`, the same for 2,000 ASCII characters and for 2,000 CJK
// characters (none on the keymap), and a paste through the program's clipboard cycle against
// `xclip` + `xdotool key ctrl+v`, each timed until the window reports the whole text (or, for a
// text that does not arrive intact, until it stops changing). The counters give characters a
// second for both and the share of deliveries that arrived intact. Another measures the paste
// chord, sent as one piece: the paste's time and how long other clients wait for it.
// A paste with the clipboard held by a GTK program with 6 MB of text, against the same paste with an
// empty clipboard: the time from the call to the text in the window, and from there to the call's
// return with the clipboard given back.
// Every row gives the load average at its end. Each iteration takes seconds: for figures, run with
// --benchmark_min_time=30 (six or so iterations).
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/unicode.h"
#include "platform/spawn.h"
#include "platform/x11/desktop.h"
#include "support/settings_folder.h"
#include "support/child_process.h"
#include "support/headless_app.h"
#include "support/bench_figures.h"
#include "support/paths.h"
#include "support/patient_clock.h"
#include "support/scoped_env.h"
#include "support/x11_windows.h"
#include "support/xvfb.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace corvane;
using Clock = std::chrono::steady_clock;
using bench_support::median;
using bench_support::p90;

namespace {

constexpr std::size_t kChars = 1000;

std::string ascii_text(std::size_t chars) {
    std::string out;
    const std::string words[] = {"patient ", "reports ", "mild ", "pain ", "since ", "monday "};
    for (std::size_t i = 0; out.size() < chars; ++i) out += words[i % 6];
    out.resize(chars);
    return out;
}

std::string thousand_chars() { return ascii_text(kChars); }

// `n` CJK characters from a pool of 500 in a fixed pseudo-random order, a full-width comma or full
// stop after every 40th.
std::string cjk_text(std::size_t n) {
    std::string out;
    std::uint32_t seed = 12345;
    for (std::size_t i = 1; i <= n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char32_t c = i % 40 == 0 ? (i % 80 == 0 ? U'\u3002' : U'\uFF0C') : char32_t(0x4E00 + 7 * ((seed >> 16) % 500));
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

struct Desk {
    test_support::SettingsFolder settings; // the defaults, in a store of the benchmark's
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
        // Waits for the window stretch under load (a late answer is not a missing one); timings are unchanged.
        denv.desktop = *platform::x11::open_desktop(x.display(), std::make_shared<test_support::PatientClock>());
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

    std::string entry_text() {
        std::ifstream in(report);
        std::string line;
        std::getline(in, line);
        const auto tab = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
        return tab == std::string::npos ? std::string() : line.substr(tab + 1);
    }
    std::size_t entry_length() { return entry_text().size(); }
    void wait_for(std::size_t length) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (entry_length() != length && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Until the entry shows the text, or has not changed for `still` (a text that lost characters
    // on the way); what it shows then.
    std::string wait_for_text(const std::string& text, Clock::duration still = std::chrono::seconds(2)) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        std::string last;
        auto changed = Clock::now();
        while (Clock::now() < deadline) {
            auto now = entry_text();
            if (now == text) return now;
            if (now != last) {
                last = std::move(now);
                changed = Clock::now();
            } else if (Clock::now() - changed > still) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return last;
    }
    // Empties the entry, again while keys of a delivery before still come in, until it stays
    // empty for a second.
    void clear_entry() {
        for (int i = 0; i < 30; ++i) {
            {
                auto sim = lock_keyboard_simulator(app->app());
                (void)sim->sim().key(platform::vk::Control, platform::KeyDirection::Press);
                (void)sim->sim().key(0x41, platform::KeyDirection::Click);
                (void)sim->sim().key(platform::vk::Control, platform::KeyDirection::Release);
                (void)sim->sim().key(platform::vk::Delete, platform::KeyDirection::Click);
            }
            wait_for(0);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (entry_length() == 0) return;
        }
    }
};

Desk& desk() {
    static Desk d;
    return d;
}

// One delivery of the text: the time from its start until the window reports all of it (or it
// stopped changing), and what arrived.
struct Delivery {
    double seconds = 0;
    double intact = 0;  // 1 when the window shows the text exactly
    double arrived = 0; // characters in the window, as a share of the text's
};

// How long the window's text must stay the same before the program's delivery counts as ended
// short. Its text must arrive whole, so the wait is patient: a window that the machine's load holds
// up for seconds (seen under a load average of 30 on 8 cores) has not lost the keys still queued for
// it. The reference tool's text is only measured, and waits the default two seconds.
constexpr auto kProgramStill = std::chrono::seconds(40);

template <class Deliver>
Delivery time_one(Desk& d, const std::string& text, Deliver deliver, Clock::duration still = std::chrono::seconds(2)) {
    d.clear_entry();
    const auto t0 = Clock::now();
    deliver(d, text);
    const auto shown = d.wait_for_text(text, still);
    return {std::chrono::duration<double>(Clock::now() - t0).count(), shown == text ? 1.0 : 0.0,
            double(common::char_count(shown)) / double(common::char_count(text))};
}

// The program's way and the reference tool's way, alternately in each iteration so that both see
// the same load; the time reported is the program's, the counters give both.
template <class Ours, class Theirs>
void side_by_side(benchmark::State& state, const std::string& text, Ours ours, Theirs theirs) {
    auto& d = desk();
    const double chars = double(common::char_count(text));
    Delivery ours_sum, theirs_sum;
    for (auto _ : state) {
        const auto o = time_one(d, text, ours, kProgramStill);
        const auto t = time_one(d, text, theirs);
        ours_sum.seconds += o.seconds;
        ours_sum.intact += o.intact;
        ours_sum.arrived += o.arrived;
        theirs_sum.seconds += t.seconds;
        theirs_sum.intact += t.intact;
        theirs_sum.arrived += t.arrived;
        state.SetIterationTime(o.seconds);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1000 * ours_sum.seconds / n;
    state.counters["theirs_ms"] = 1000 * theirs_sum.seconds / n;
    state.counters["ours_chars_per_s"] = chars * n / ours_sum.seconds;
    state.counters["theirs_chars_per_s"] = chars * n / theirs_sum.seconds;
    state.counters["speed_ratio"] = theirs_sum.seconds / ours_sum.seconds;
    // Deliveries that arrived intact, and the characters that arrived, as shares.
    state.counters["ours_intact"] = ours_sum.intact / n;
    state.counters["theirs_intact"] = theirs_sum.intact / n;
    state.counters["ours_arrived"] = ours_sum.arrived / n;
    state.counters["theirs_arrived"] = theirs_sum.arrived / n;
    // The program's text must arrive whole; the reference tool's is only measured.
    if (ours_sum.intact < n)
        bench_support::wrong_result(state, "the program's text arrived intact in " + std::to_string(int(ours_sum.intact)) +
                                               " of " + std::to_string(int(n)) + " deliveries (" +
                                               std::to_string(int(100 * ours_sum.arrived / n)) + " % of its characters arrived)");
    state.counters["load_1m"] = bench_support::load_average_1m();
}

void type_ours(Desk& d, const std::string& text) {
    // The window then shows what arrived; why the program stopped goes beside the figures.
    if (auto typed = lock_keyboard_simulator(d.app->app())->sim().text(text); !typed)
        std::fprintf(stderr, "The program's typing failed: %s\n", typed.error().c_str());
}
void type_theirs(Desk&, const std::string& text) {
    (void)platform::run_process({"xdotool", "type", "--delay", "0", text}, std::chrono::seconds(120));
}

void DirectTyping_VsXdotoolType(benchmark::State& state) { side_by_side(state, thousand_chars(), type_ours, type_theirs); }
void Typing2000Ascii_VsXdotoolType(benchmark::State& state) { side_by_side(state, ascii_text(2000), type_ours, type_theirs); }
void Typing2000Cjk_VsXdotoolType(benchmark::State& state) { side_by_side(state, cjk_text(2000), type_ours, type_theirs); }

void Paste_VsXclipCtrlV(benchmark::State& state) {
    side_by_side(
        state, thousand_chars(), [](Desk& d, const std::string& text) { (void)paste_text(text, d.app->app()); },
        [](Desk& d, const std::string& text) {
            std::ofstream(d.home / "clip.txt") << text;
            (void)platform::run_process({"xclip", "-i", "-selection", "clipboard", (d.home / "clip.txt").string()});
            (void)platform::run_process({"xdotool", "key", "ctrl+v"});
        });
}

// One paste of the program's clipboard cycle: milliseconds from the call to the text in the window,
// and from there to the call's return; whether the text arrived (within 30 s).
struct PasteTimes {
    double land_ms = 0, return_after_land_ms = 0;
    bool arrived = false;
};
PasteTimes time_paste(Desk& d, const std::string& text) {
    d.clear_entry();
    const auto t0 = Clock::now();
    Clock::time_point back;
    std::thread paste([&] {
        (void)paste_text(text, d.app->app());
        back = Clock::now();
    });
    const auto deadline = t0 + std::chrono::seconds(30);
    while (d.entry_text() != text && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto landed = Clock::now();
    const bool arrived = d.entry_text() == text;
    paste.join();
    return {std::chrono::duration<double, std::milli>(landed - t0).count(),
            std::chrono::duration<double, std::milli>(back - landed).count(), arrived};
}

// Nobody owns the clipboard.
void empty_clipboard(Desk& d) {
    XSetSelectionOwner(d.keeper, XInternAtom(d.keeper, "CLIPBOARD", False), None, CurrentTime);
    XSync(d.keeper, False);
}

void Paste_6MBGtkClipboard_VsEmpty(benchmark::State& state) {
    auto& d = desk();
    const auto copied = d.home / "copied-6mb.txt";
    {
        std::ofstream f(copied, std::ios::binary);
        for (std::size_t line = 0; f.tellp() < std::streamoff(6u << 20); ++line) f << "line " << line << " of the copied text\n";
    }
    const std::string text = "the Metoprolol dose";
    std::vector<double> empty_land, empty_back, large_land, large_back, extra;
    for (auto _ : state) {
        state.PauseTiming();
        empty_clipboard(d);
        state.ResumeTiming();
        const auto empty = time_paste(d, text);
        state.PauseTiming();
        test_support::ChildProcess owner({(test_support::binary_dir() / "tests" / "clip_owner").string(), copied.string()},
                                         {{"DISPLAY", d.x.display()}}, d.home.path());
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (owner.out().find("owned") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        const auto large = time_paste(d, text);
        if (!empty.arrived || !large.arrived) {
            bench_support::wrong_result(state, std::string("the pasted text did not arrive with ") +
                                                   (empty.arrived ? "a 6 MB GTK clipboard" : "an empty clipboard"));
            break;
        }
        empty_land.push_back(empty.land_ms);
        empty_back.push_back(empty.return_after_land_ms);
        large_land.push_back(large.land_ms);
        large_back.push_back(large.return_after_land_ms);
        extra.push_back(large.land_ms + large.return_after_land_ms - empty.land_ms - empty.return_after_land_ms);
        state.SetIterationTime((large.land_ms + large.return_after_land_ms) / 1e3);
    }
    state.counters["empty_land_ms"] = median(empty_land);
    state.counters["empty_return_after_land_ms"] = median(empty_back);
    state.counters["empty_return_after_land_p90_ms"] = p90(empty_back);
    state.counters["large_land_ms"] = median(large_land);
    state.counters["large_return_after_land_ms"] = median(large_back);
    state.counters["large_return_after_land_p90_ms"] = p90(large_back);
    state.counters["large_extra_ms"] = median(extra);
    state.counters["large_extra_p90_ms"] = p90(extra);
    state.counters["load_1m"] = bench_support::load_average_1m();
}

// What the paste chord costs as one piece inside a server grab, without a pause: the whole paste
// (delay, chord, the wait for the fetch and the clipboard put back), and the longest time another
// client's request (a round trip of another connection, asked over and over during the paste)
// waited meanwhile, which is how long a key another program sends for the user is held back by
// the chord.
void PasteChord_OthersWait(benchmark::State& state) {
    auto& d = desk();
    const auto text = thousand_chars();
    double paste_s = 0, longest_s = 0;
    int intact = 0;
    for (auto _ : state) {
        d.clear_entry();
        std::atomic<bool> stop{false};
        std::atomic<double> longest{0};
        std::thread other([&] {
            Display* c = XOpenDisplay(d.x.display().c_str());
            while (!stop) {
                const auto t0 = Clock::now();
                XSync(c, False);
                const double waited = std::chrono::duration<double>(Clock::now() - t0).count();
                if (waited > longest) longest = waited;
            }
            XCloseDisplay(c);
        });
        const auto t0 = Clock::now();
        (void)paste_text(text, d.app->app());
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        stop = true;
        other.join();
        intact += d.wait_for_text(text, kProgramStill) == text ? 1 : 0;
        paste_s += took;
        longest_s += longest;
        state.SetIterationTime(took);
    }
    const double n = double(state.iterations());
    state.counters["paste_ms"] = 1000 * paste_s / n;
    state.counters["others_longest_wait_ms"] = 1000 * longest_s / n;
    state.counters["load_1m"] = bench_support::load_average_1m();
    if (intact < int(n))
        bench_support::wrong_result(state, "the pasted text arrived intact in " + std::to_string(intact) + " of " +
                                               std::to_string(int(n)) + " pastes");
}

BENCHMARK(DirectTyping_VsXdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Typing2000Ascii_VsXdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Typing2000Cjk_VsXdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Paste_VsXclipCtrlV)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Paste_6MBGtkClipboard_VsEmpty)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PasteChord_OthersWait)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

VEMTRA_BENCHMARK_MAIN();
