// No start waits for the disk on the main thread, the GTK thread that shows the windows: neither the
// first start, which makes the history and phrase databases, the starter pack, the usage store and
// the settings file, nor a later one, which has little to make but still writes the start-at-login
// entry. sync_audit (tests/tools), loaded into the program, records every data and folder sync with
// the thread that made it.
#include "program_on_a_display.h"

#include <signal.h>

#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using test_support::eventually;
using test_support::main_window_shown;

struct Sync {
    bool on_main;
    std::string line;
    std::string file;
};

std::vector<Sync> syncs_in(const fs::path& audit) {
    std::vector<Sync> out;
    std::ifstream in(audit);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, pid, tid, where, call, thread, file;
        if (!(words >> kind >> pid >> tid >> where >> call >> thread >> file) || kind != "sync") continue;
        out.push_back({where == "main", line, file});
    }
    return out;
}

class MainThreadDisk : public test_support::ProgramOnADisplay {
protected:
    // Starts the program with the audit, waits until its main window is shown and a sync of each
    // file of `written` (a part of its path) has been made on any thread, then ends it; what was
    // synced on the main thread up to then.
    std::string main_thread_syncs_of_a_start(const std::vector<std::string>& written) {
        fs::remove(audit_);
        auto p = launch({}, {{"LD_PRELOAD", library_.string()},
                             {"VEMTRA_SYNC_AUDIT", audit_.string()},
                             {"VEMTRA_SYNC_AUDIT_PROGRAM", "vemtra"}});
        test_support::X11Windows windows(x_.display());
        EXPECT_TRUE(eventually([&] { return main_window_shown(windows); }, std::chrono::seconds(60))) << p->err();
        for (const auto& piece : written) {
            EXPECT_TRUE(eventually([&] {
                const auto syncs = syncs_in(audit_);
                return std::any_of(syncs.begin(), syncs.end(), [&](const Sync& s) { return s.file.find(piece) != std::string::npos; });
            }, std::chrono::seconds(60)))
                << "no sync of " << piece << " was seen";
        }
        std::string on_main;
        for (const auto& s : syncs_in(audit_))
            if (s.on_main) on_main += s.line + "\n";
        ::kill(p->pid(), SIGTERM);
        EXPECT_TRUE(p->wait(std::chrono::seconds(60)).has_value());
        return on_main;
    }

    fs::path library_ = test_support::binary_dir() / "tests" / "libsync_audit.so";
    fs::path audit_ = home_ / "syncs";
};

TEST_F(MainThreadDisk, NoStartSyncsTheDiskOnTheMainThread) {
    ASSERT_TRUE(fs::exists(library_)) << library_;
    const fs::path data = home_ / "data" / "com.vemtra.app";
    EXPECT_EQ(main_thread_syncs_of_a_start({"history.db", "phrases.db", "usage.db", "settings_store"}), "")
        << "the first start synced these on the main thread";
    ASSERT_TRUE(fs::exists(data / "history.db"));
    ASSERT_TRUE(fs::exists(data / "phrases.db"));

    // A later start with starting at login on: every start writes the entry again.
    test_support::ChildProcess driver({(test_support::binary_dir() / "vemtra-ipc").string(), "--data-dir", data.string(),
                                       "change_autostart_setting", R"({"enabled":true})"},
                                      env(), home_.path());
    ASSERT_EQ(driver.wait(std::chrono::seconds(60)), 0) << driver.out() << driver.err();
    EXPECT_EQ(main_thread_syncs_of_a_start({"autostart"}), "") << "a later start synced these on the main thread";
}

} // namespace
