// The built program's start beside a bare GTK + WebKitGTK window (bench_bare_window, built with the
// benchmarks), side by side on one private X server, sound server and session bus. Each round starts
// both, one after the other (which one first alternates), each in a home folder of its own that is
// kept from round to round as a user's is, and reads for each:
// - window_ms: from the launch to the first picture of its main window that is more than one colour
//   (the page drawn in it, not only its background);
// - pss_mb: the proportional set size of the process and all its descendants (its web and network
//   processes) once the start is over, i.e. once the whole tree has used under 2 % of a core for a
//   second; uss_mb: its private memory only; alone_mb: its proportional set size as if it ran alone
//   (pages shared with other programs counted as the tree's own: PSS itself falls and rises with
//   what else runs on the machine); web_processes: how many WebKit web processes it runs.
// - for the program, where its time to the window goes, from its own debug log (the start-up's
//   phases, in milliseconds after its launch): requested_ms, its main window's page requested (all
//   that runs before the web view is made and the page asked for); load_started_ms, the page's load
//   started in the web process (the web process made and ready); the rest up to window_ms is the
//   page's own: its scripts, its data and its first paint.
// The program starts as for a user who finished onboarding and dictated a while (40 dictations in
// the history): its main window shows Home, and the recording overlay and review card are made.
// Counters are medians over the rounds; Startup_BesideBareWindow's time is the program's window_ms,
// and window_x, pss_x and alone_x are the program's medians over the bare window's (the targets'
// measure).
// Rounds: VEMTRA_BENCH_STARTS (default 5, after one start of each that is not counted; a smoke run
// does one round and nothing more).
#include "brand/brand.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/program_windows.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/x11_windows.h"
#include "support/xvfb.h"
#include "support/bench_runs.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace corvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int g_rounds = 5;
bool g_smoke = false;

constexpr std::string_view kBareTitle = "Bare window";
constexpr int kSeededDictations = 40;

// ---- a process and its descendants, from /proc ---------------------------------------------------

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses).
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields; // [0] is the state (field 3), [1] the parent (field 4)
}

std::string command_name(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const pid_t pid = pid_t(std::atol(name.c_str()));
        const auto fields = stat_fields(pid);
        if (fields.size() > 1) children.emplace(pid_t(std::atol(fields[1].c_str())), pid);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

// CPU time the tree has used (user and system), in seconds.
double tree_cpu_seconds(pid_t root) {
    static const double ticks = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : process_tree(root)) {
        const auto fields = stat_fields(pid);
        if (fields.size() > 12) total += double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / ticks;
    }
    return total;
}

struct TreeMemory {
    double pss_mb = 0, uss_mb = 0;
    double alone_mb = 0; // see tree_alone_mb
    int web_processes = 0;
};

// The tree's proportional set size as if it ran alone: each resident page counted once, split
// among the tree's own processes that map it, whatever other programs map it too (their number
// changes PSS from one moment to the next on a shared machine). Needs the page frame numbers of
// /proc/<pid>/pagemap (root); 0 without them.
double tree_alone_mb(const std::vector<pid_t>& tree) {
    constexpr std::uint64_t kPresent = 1ull << 63, kFrameMask = (1ull << 55) - 1;
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    std::map<std::uint64_t, int> mappers; // frame -> processes of the tree that map it
    std::vector<std::vector<std::uint64_t>> frames_of(tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::ifstream maps(fmt::format("/proc/{}/maps", tree[i]));
        std::ifstream pagemap(fmt::format("/proc/{}/pagemap", tree[i]), std::ios::binary);
        std::set<std::uint64_t> mine;
        for (std::string line; std::getline(maps, line);) {
            std::uint64_t from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || line.find("[vsyscall]") != std::string::npos) continue;
            std::vector<std::uint64_t> entries((to - from) / page);
            pagemap.clear();
            pagemap.seekg(std::streamoff(from / page * 8));
            if (!pagemap.read(reinterpret_cast<char*>(entries.data()), std::streamsize(entries.size() * 8))) continue;
            for (auto e : entries)
                if ((e & kPresent) && (e & kFrameMask)) mine.insert(e & kFrameMask);
        }
        for (auto f : mine) ++mappers[f];
        frames_of[i].assign(mine.begin(), mine.end());
    }
    double pages = 0;
    for (const auto& frames : frames_of)
        for (auto f : frames) pages += 1.0 / mappers[f];
    return pages * double(page) / (1024 * 1024);
}

TreeMemory tree_memory(pid_t root) {
    TreeMemory m;
    const auto tree = process_tree(root);
    m.alone_mb = tree_alone_mb(tree);
    for (pid_t pid : tree) {
        std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string key;
            double kb = 0;
            fields >> key >> kb;
            if (key == "Pss:") m.pss_mb += kb / 1024;
            if (key == "Private_Clean:" || key == "Private_Dirty:") m.uss_mb += kb / 1024;
        }
        if (command_name(pid).starts_with("WebKitWebProces")) ++m.web_processes;
    }
    return m;
}

// Waits until the tree has used under 2 % of a core over the last second (at most a minute).
void wait_until_idle(pid_t root) {
    std::vector<double> samples; // one every 100 ms
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        samples.push_back(tree_cpu_seconds(root));
        if (samples.size() > 10 && samples.back() - samples[samples.size() - 11] < 0.02) return;
        std::this_thread::sleep_for(100ms);
    }
}

// ---- the two programs ------------------------------------------------------------------------------

struct Start {
    double window_ms = 0;
    TreeMemory memory;
    std::map<std::string, double> phases; // counter name -> ms after the launch, from the program's log
};

// The program's log at its normal level, with the start-up's phases and the pages' steps (debug).
// (targets: the files that log them, app/startup_timing.cpp and the GTK back end's folder)
constexpr std::string_view kPhaseLog = "info,corvane::app::startup_timing=debug,corvane::shell::backends::gtk=debug";

// The phases read from the program's log lines ("... (123 ms after the launch)").
constexpr std::pair<std::string_view, std::string_view> kPhases[] = {
    {"window `main`: page requested (", "requested_ms"},
    {"window `main`: page load started (", "load_started_ms"},
};
std::map<std::string, double> start_up_phases(const std::string& log) {
    std::map<std::string, double> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const auto& [text, counter] : kPhases)
            if (const auto at = line.find(text); at != std::string::npos && !found.contains(std::string(counter)))
                found[std::string(counter)] = std::atof(line.c_str() + at + text.size());
    return found;
}

class Desk {
public:
    Desk() {
        env_ = {{"DISPLAY", x_.display()},
                {"PULSE_SERVER", pulse_.address()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"NO_AT_BRIDGE", "1"},
                {"CORVANE_LOG", std::nullopt}, // the program's start sets its own (kPhaseLog)
                {"CORVANE_REGISTER_DEEP_LINK", std::nullopt},
                {"XDG_CURRENT_DESKTOP", std::nullopt}};
        make_homes();
    }

    Start bare() {
        return start({(test_support::binary_dir() / "bench" / "bench_bare_window").string(), std::string(kBareTitle)},
                     bare_home_.path(), std::string(kBareTitle), env_);
    }
    Start program() {
        auto env = env_;
        env["CORVANE_LOG"] = std::string(kPhaseLog);
        return start({(test_support::binary_dir() / "vemtra").string()}, program_home_.path(), brand().name, std::move(env));
    }

private:
    static std::map<std::string, std::optional<std::string>> home_env(std::map<std::string, std::optional<std::string>> env,
                                                                     const fs::path& home) {
        env["HOME"] = home.string();
        env["XDG_DATA_HOME"] = (home / "data").string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        env["XDG_CACHE_HOME"] = (home / "cache").string();
        env["XDG_RUNTIME_DIR"] = (home / "run").string();
        return env;
    }

    // The two homes; the program's is that of a user who finished onboarding and dictated a while.
    void make_homes() {
        for (const auto* home : {&program_home_, &bare_home_}) {
            fs::create_directories(home->path() / "run");
            fs::permissions(home->path() / "run", fs::perms::owner_all);
        }
        const fs::path data = program_home_ / "data" / brand().identifier;
        fs::create_directories(data);
        SettingsStoreOptions store;
        store.key_file = program_home_ / "data" / (brand().identifier + "-keys") / "settings.key";
        open_settings_store(data, store);
        test_support::seed_onboarded_user(data, kSeededDictations);
        close_settings_store();
    }

    Start start(std::vector<std::string> argv, const fs::path& home, const std::string& title,
                std::map<std::string, std::optional<std::string>> env) {
        Start s;
        const auto t0 = Clock::now();
        test_support::ChildProcess child(std::move(argv), home_env(std::move(env), home), home);
        const bool shown = test_support::eventually(
            [&] {
                for (auto w : windows_.find(title))
                    if (windows_.shows_a_picture(w)) return true;
                return !child.running();
            },
            60s);
        s.window_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!shown || !child.running())
            throw std::runtime_error(fmt::format("{} never showed its window: {}", title, child.err().substr(0, 2000)));
        wait_until_idle(child.pid());
        s.memory = tree_memory(child.pid());
        s.phases = start_up_phases(child.out() + child.err());
        stop(child);
        return s;
    }

    // As a user's session ends it: SIGTERM, then whatever is left of the tree goes.
    static void stop(test_support::ChildProcess& child) {
        const auto tree = process_tree(child.pid());
        ::kill(child.pid(), SIGTERM);
        if (!child.wait(30s)) ::kill(child.pid(), SIGKILL);
        for (pid_t pid : tree)
            if (pid != child.pid()) ::kill(pid, SIGKILL);
    }

    test_support::Xvfb x_;
    test_support::TempDir bus_dir_;
    test_support::SessionBus bus_{bus_dir_.path(), bus_dir_.path()};
    test_support::PulseServer pulse_;
    test_support::X11Windows windows_{x_.display()};
    test_support::TempDir bare_home_, program_home_;
    std::map<std::string, std::optional<std::string>> env_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Startup_BesideBareWindow(benchmark::State& state) {
    Desk desk;
    if (!g_smoke) {
        (void)desk.bare(); // the libraries in the page cache, the homes made, as on a user's machine
        (void)desk.program();
    }
    std::map<std::string, std::vector<double>> seen;
    int round = 0;
    for (auto _ : state) {
        Start bare, program;
        if (round++ % 2 == 0) {
            bare = desk.bare();
            program = desk.program();
        } else {
            program = desk.program();
            bare = desk.bare();
        }
        state.SetIterationTime(program.window_ms / 1000);
        seen["bare_window_ms"].push_back(bare.window_ms);
        seen["window_ms"].push_back(program.window_ms);
        seen["bare_pss_mb"].push_back(bare.memory.pss_mb);
        seen["pss_mb"].push_back(program.memory.pss_mb);
        seen["bare_uss_mb"].push_back(bare.memory.uss_mb);
        seen["uss_mb"].push_back(program.memory.uss_mb);
        seen["bare_alone_mb"].push_back(bare.memory.alone_mb);
        seen["alone_mb"].push_back(program.memory.alone_mb);
        seen["web_processes"].push_back(program.memory.web_processes);
        for (const auto& [counter, ms] : program.phases) seen[counter].push_back(ms);
    }
    // A phase missing from a start's log (its line or its target changed) is a broken measure.
    for (const auto& [text, counter] : kPhases)
        if (seen[std::string(counter)].size() != std::size_t(round))
            bench_support::wrong_result(state, "the program's log lacks \"" + std::string(text) + "...\" in " +
                                                   std::to_string(round - int(seen[std::string(counter)].size())) +
                                                   " of " + std::to_string(round) + " starts");
    for (const auto& [name, values] : seen) state.counters[name] = median(values);
    state.counters["window_x"] = median(seen["window_ms"]) / median(seen["bare_window_ms"]);
    state.counters["pss_x"] = median(seen["pss_mb"]) / median(seen["bare_pss_mb"]);
    if (median(seen["bare_alone_mb"]) > 0) state.counters["alone_x"] = median(seen["alone_mb"]) / median(seen["bare_alone_mb"]);
}

} // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("VEMTRA_BENCH_STARTS")) g_rounds = std::max(1, std::atoi(env));
    if (bench_support::smoke_run(argc, argv)) {
        g_smoke = true;
        g_rounds = 1;
    }
    benchmark::RegisterBenchmark("Startup_BesideBareWindow", Startup_BesideBareWindow)
        ->Iterations(g_rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return bench_support::main(argc, argv);
}
