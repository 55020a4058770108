// The names of the program's threads: the built program on a private desktop, from its start
// until after a dictation with the start and stop sounds on (as a user may have them) and the
// overlay hidden again.
//
// How the program's own threads are told from its libraries': thread_audit (tests/tools), loaded
// into the program, writes each thread as it begins with whose code asked for it, the executable's
// (past the C and C++ runtimes) or a shared library's, and every name a thread is given. Libraries
// (GLib and GTK, WebKitGTK, PulseAudio, the 3D driver, ONNX Runtime, the native speech library)
// keep the names they give or do not give their threads: the 3D driver's shader workers, for one,
// run under the executable's name. Every thread the executable starts names itself, so none runs
// under the executable's name ("vemtra") or under the name of the thread that started it, and
// /proc/<pid>/task/<tid>/comm of each of them that still runs is a name of its own. A thread read
// in its first instant still has its starter's name, so a thread found so is watched until it has a
// name or has ended.
#include "support/dictation_desktop.h"
#include "support/paths.h"
#include "support/x11_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::DictationDesktop;
using test_support::eventually;

constexpr const char* kExecutable = "vemtra";

// A variable of this test's environment, which the programs it starts inherit, while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct StartedThread {
    std::string tid, handle, starter, object;
    bool named = false;
};

// The threads the executable started in the process `pid`, in the order they began, and whether
// each was given a name (a name line for its handle after its start line: a handle is used again
// once its thread has ended).
std::vector<StartedThread> program_threads(const fs::path& audit, pid_t pid) {
    std::vector<StartedThread> out;
    std::map<std::string, std::size_t> latest; // handle -> index in out
    std::ifstream in(audit);
    const auto own = std::to_string(pid);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, in_pid;
        words >> kind >> in_pid;
        if (in_pid != own) continue;
        if (kind == "start") {
            StartedThread t;
            std::string origin;
            words >> t.tid >> t.handle >> origin >> t.starter >> t.object;
            latest.erase(t.handle);
            if (origin != "program") continue;
            latest[t.handle] = out.size();
            out.push_back(t);
        } else if (kind == "name") {
            std::string handle;
            words >> handle;
            if (auto it = latest.find(handle); it != latest.end()) out[it->second].named = true;
        }
    }
    return out;
}

std::string comm_of(pid_t pid, const std::string& tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string described(const StartedThread& t) {
    return "  thread " + t.tid + ", started by '" + t.starter + "' in " + t.object + "\n";
}

// Every thread the executable started so far named itself, and none that still runs carries the
// executable's name (one caught in its first instant is waited for).
void expect_every_program_thread_named(const fs::path& audit, pid_t pid, const char* when) {
    const auto threads = program_threads(audit, pid);
    ASSERT_FALSE(threads.empty()) << when << ": the audit saw no thread of the program";
    std::string never_named, shown_as_executable;
    for (const auto& t : threads)
        if (!t.named) never_named += described(t);
    for (const auto& t : threads)
        if (!eventually([&] { return comm_of(pid, t.tid) != kExecutable; }, std::chrono::seconds(10)))
            shown_as_executable += described(t);
    EXPECT_EQ(never_named, "") << when << ": threads of the program that were never named";
    EXPECT_EQ(shown_as_executable, "") << when << ": threads of the program under the executable's name";
}

TEST(threadNames, EveryThreadTheProgramStartsHasANameOfItsOwn) {
    test_support::TempDir folder;
    const auto audit = folder / "threads";
    const auto library = test_support::binary_dir() / "tests" / "libthread_audit.so";
    ASSERT_TRUE(fs::exists(library)) << library;
    ScopedEnv preload("LD_PRELOAD", library.string());
    ScopedEnv file("VEMTRA_THREAD_AUDIT", audit.string());
    ScopedEnv program("VEMTRA_THREAD_AUDIT_PROGRAM", kExecutable);

    // The start and stop sounds play on threads of their own.
    DictationDesktop d([](corvane::AppSettings& s) { s.audio_feedback = true; });
    const pid_t pid = d.program().pid();
    expect_every_program_thread_named(audit, pid, "after the start");

    d.dictate_toggle();
    // The overlay hides a while after the text has arrived (a delayed task).
    test_support::X11Windows windows(d.display());
    ASSERT_TRUE(eventually([&] {
        const auto overlays = windows.find("Recording");
        return std::none_of(overlays.begin(), overlays.end(), [&](auto w) { return windows.viewable(w); });
    }));
    expect_every_program_thread_named(audit, pid, "after a dictation");
}

} // namespace
