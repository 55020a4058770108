// From a key press to the transcription coordinator: the time between a press of F9 on the user's
// keyboard (the server's own keyboard device: the program ignores the XTEST device's keys) and the
// coordinator's send_input for the binding, per shortcut back end, next to a bare X client that
// grabs the same key and stamps the KeyPress it gets from XNextEvent. One private X server for the
// whole run. Each iteration is one press (timed) and its release (not timed); the counters give the
// median and the 99th percentile in microseconds. Presses per back end: VEMTRA_BENCH_PRESSES
// (1000 when unset; a tenth of it for the keyboard hook without wake-ups, whose presses wait for
// its 10 ms poll).
#include "platform/x11/display.h"
#include "platform/x11/raw_input.h"
#include "settings/settings.h"
#include "shell/builder.h"
#include "shortcut/services.h"
#include "commands/shortcuts.h"
#include "support/headless_app.h"
#include "support/paths.h"
#include "support/x11_input.h"
#include "support/xvfb.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

long presses() {
    const char* env = std::getenv("VEMTRA_BENCH_PRESSES");
    return env ? std::max(1L, std::atol(env)) : 1000;
}

test_support::Xvfb& server() {
    static test_support::Xvfb x;
    return x;
}

// A connection to the private server; the run stops with the reason when there is none.
Display* connect() {
    Display* d = XOpenDisplay(server().display().c_str());
    if (!d) throw std::runtime_error("cannot connect to the X server " + server().display());
    return d;
}

template <class T>
T opened(common::Result<T> r) {
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}

// Presses and releases F9 on the user's keyboard, on a connection of its own.
class Keyboard {
public:
    Keyboard() : user_(server().display()) {}
    void key(bool press) { press ? user_.key_down("F9") : user_.key_up("F9"); }

private:
    test_support::UserKeyboard user_;
};

void report(benchmark::State& state, std::vector<double> samples_us) {
    if (samples_us.empty()) return;
    std::sort(samples_us.begin(), samples_us.end());
    state.counters["median_us"] = samples_us[samples_us.size() / 2];
    state.counters["p99_us"] = samples_us[std::min(samples_us.size() - 1, samples_us.size() * 99 / 100)];
}

// A client that grabs F9 and stamps each KeyPress as XNextEvent returns it.
void BM_BareClientGrab(benchmark::State& state) {
    Display* d = connect();
    const KeyCode f9 = XKeysymToKeycode(d, XK_F9);
    XGrabKey(d, f9, AnyModifier, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    auto [tx, rx] = common::channel<Clock::time_point>();
    std::atomic<bool> done{false};
    std::thread reader([&, tx = tx] {
        while (!done.load()) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == KeyPress) tx.send(Clock::now());
        }
    });
    Keyboard keyboard;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        keyboard.key(true);
        const auto t1 = rx.recv();
        keyboard.key(false);
        const double us = std::chrono::duration<double, std::micro>(*t1 - t0).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
    }
    done = true;
    keyboard.key(true); // wakes the reader for its last event
    keyboard.key(false);
    reader.join();
    XCloseDisplay(d);
    report(state, std::move(samples));
}

// The program's path: back end -> handle_shortcut_event -> TranscriptionCoordinator::send_input.
struct ProgramRig {
    test_support::TempDir dir;
    common::Receiver<corvane::CoordinatorCommand> rx;
    std::unique_ptr<test_support::HeadlessApp> app;

    ProgramRig(corvane::KeyboardImplementation implementation, bool hook_wakeups) {
        corvane::open_settings_store(dir.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                  dir / "keys" / "k"});
        corvane::update_settings([implementation](corvane::AppSettings& s) {
            s.keyboard_implementation = implementation;
            s.bindings = corvane::default_app_settings().bindings;
            s.bindings["transcribe"].current_binding = "F9";
        });
        auto display = opened(corvane::platform::x11::X11Display::open({.name = server().display(), .clock = nullptr}));
        auto raw = opened(corvane::platform::x11::RawInputSource::open({server().display()}));
        auto services = corvane::x11_shortcut_services(display, raw);
        services->hook_wakeups = hook_wakeups;
        auto [tx, r] = common::channel<corvane::CoordinatorCommand>();
        rx = std::move(r);
        auto coordinator = std::make_shared<corvane::TranscriptionCoordinator>(std::move(tx));
        app = std::make_unique<test_support::HeadlessApp>([&](corvane::shell::AppBuilder& b) {
            b.manage(services);
            b.manage(coordinator);
        });
        corvane::commands::initialize_shortcuts(app->app());
    }
    ~ProgramRig() {
        app.reset();
        corvane::close_settings_store();
    }
    // When the next input of the coordinator with this pressed flag came; none when none came within
    // 10 s (the key path is broken) or the coordinator's channel closed.
    std::optional<Clock::time_point> next(bool pressed) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        corvane::CoordinatorCommand c{corvane::CoordinatorCommand::Cancel{}}; // overwritten by each value received
        while (rx.recv_until(deadline, c) == common::RecvStatus::Value) {
            const auto at = Clock::now();
            if (auto* in = std::get_if<corvane::CoordinatorCommand::Input>(&c.value); in && in->is_pressed == pressed)
                return at;
        }
        return std::nullopt;
    }
};

void run_program(benchmark::State& state, corvane::KeyboardImplementation implementation, bool hook_wakeups) {
    ProgramRig rig(implementation, hook_wakeups);
    Keyboard keyboard;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        keyboard.key(true);
        const auto t1 = rig.next(true);
        keyboard.key(false);
        if (!t1 || !rig.next(false)) {
            bench_support::wrong_result(state, "the press did not reach the coordinator within 10 s");
            break;
        }
        const double us = std::chrono::duration<double, std::micro>(*t1 - t0).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
    }
    report(state, std::move(samples));
}

void BM_GlobalShortcuts(benchmark::State& state) { run_program(state, corvane::KeyboardImplementation::Shell, true); }
void BM_KeyboardHook(benchmark::State& state) { run_program(state, corvane::KeyboardImplementation::TovixKeys, true); }
// The keyboard hook without the wake-up: the manager finds events on its 10 ms poll only.
void BM_KeyboardHookPollOnly(benchmark::State& state) {
    run_program(state, corvane::KeyboardImplementation::TovixKeys, false);
}

BENCHMARK(BM_BareClientGrab)->Iterations(presses())->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlobalShortcuts)->Iterations(presses())->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyboardHook)->Iterations(presses())->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyboardHookPollOnly)->Iterations(std::max(1L, presses() / 10))->UseManualTime()->Unit(benchmark::kMicrosecond);

// The run's exit status, for a connection that sees the private server end (below).
std::atomic<int> g_status{0};

} // namespace

// The program's own display connections stay open until the process ends, as in the program (which
// leaves with _exit), and the private server ends with this process's statics: a connection's
// thread that sees the server go before the process has ended must not turn the run's status into
// Xlib's exit(1) ("X connection to :4 broken").
int main(int argc, char** argv) {
    g_status = bench_support::main(argc, argv);
    XSetIOErrorHandler([](Display*) -> int { std::_Exit(g_status.load()); });
    return g_status.load();
}
