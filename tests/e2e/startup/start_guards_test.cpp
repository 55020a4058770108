// What the program does at start when the desktop or its data folder is not as it should be: no
// notification area for a hidden start, a socket folder others may write into, a data file it
// cannot open.
#include "program_on_a_display.h"

#include "support/session_bus.h"

#include <SQLiteCpp/Database.h>
#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::main_window_shown;
using test_support::ProgramOnADisplay;

// A client that owns the X11 system-tray selection of screen 0, as a panel with a tray does.
class SystemTrayOwner {
public:
    explicit SystemTrayOwner(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) throw std::runtime_error("cannot open " + display);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        XSetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False), window_, CurrentTime);
        XSync(display_, False);
    }
    ~SystemTrayOwner() { XCloseDisplay(display_); }

    // Whether an icon asks to be docked into this tray (waits for it as `eventually` does).
    bool dock_requested() {
        constexpr long kRequestDock = 0;
        return eventually([&] {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == kRequestDock)
                    docked_ = true;
            }
            return docked_;
        });
    }

private:
    Display* display_;
    Window window_ = 0;
    Atom opcode_ = 0;
    bool docked_ = false;
};

class StartGuards : public ProgramOnADisplay {
protected:
    // A session bus of the test's own, on which no StatusNotifierWatcher runs.
    std::map<std::string, std::optional<std::string>> bus_env() { return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}; }
    // The set-up step has come as far as the shortcuts (logged at every start, shortly before the
    // decision about the main window).
    bool started() { return log_has("tovix-keys shortcuts initialized"); }
    // The "Vemtra could not start" dialog once it is on screen; 0 when none comes.
    static unsigned long start_dialog(test_support::X11Windows& windows) {
        unsigned long dialog = 0;
        eventually([&] {
            auto found = windows.find("Vemtra could not start");
            if (!found.empty() && windows.viewable(found[0])) dialog = found[0];
            return dialog != 0;
        });
        return dialog;
    }

    test_support::SessionBus bus_{home_.path(), home_.path()};
};

// With no notification area on the desktop, a hidden start would leave nothing to reach the
// program by: the main window is shown. With a system tray, the start stays hidden.
TEST_F(StartGuards, AHiddenStartWithNoNotificationAreaShowsTheWindow) {
    test_support::X11Windows windows(x_.display());
    {
        auto p = launch({"--start-hidden"}, bus_env());
        ASSERT_TRUE(eventually([&] { return main_window_shown(windows); })) << p->err();
        EXPECT_TRUE(log_has("No notification area shows the tray icon; showing the main window"));
    }
    ASSERT_TRUE(eventually([&] { return !main_window_shown(windows); }));
    std::filesystem::remove(log_file_);

    SystemTrayOwner tray(x_.display());
    auto p = launch({"--start-hidden"}, bus_env());
    ASSERT_TRUE(eventually([&] { return started(); })) << p->err();
    // The decision comes right after; give the window time to appear if it were shown.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(main_window_shown(windows));
    EXPECT_FALSE(log_has("No notification area shows the tray icon"));
}

// The tray icon is built after the main window is shown at start, and is still built: it docks
// into the desktop's system tray.
TEST_F(StartGuards, AShownStartStillDocksItsTrayIcon) {
    test_support::X11Windows windows(x_.display());
    SystemTrayOwner tray(x_.display());
    auto p = launch({}, bus_env());
    ASSERT_TRUE(eventually([&] { return main_window_shown(windows); })) << p->err();
    EXPECT_TRUE(tray.dock_requested()) << p->err();
}

// Without XDG_RUNTIME_DIR the socket folder is in the shared temporary folder, where another user
// may have made it first, or made it writable for everyone: the program then keeps its socket in a
// folder of its own under its data folder, and a second launch still only hands over its arguments.
TEST_F(StartGuards, ASocketFolderOthersCanWriteIntoStillKeepsOneCopy) {
    const fs::path tmp = home_ / "tmp";
    const fs::path shared = tmp / ("com.vemtra.app-" + std::to_string(::geteuid()));
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    const std::map<std::string, std::optional<std::string>> vars = {
        {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}, {"CORVANE_LOG", "info,corvane::actions=debug"}};

    auto first = launch({}, vars);
    ASSERT_TRUE(eventually([&] { return started(); })) << first->err();
    EXPECT_TRUE(fs::exists(home_ / "data" / "com.vemtra.app" / "instance" / "instance.sock"));
    EXPECT_FALSE(fs::exists(shared / "instance.sock")) << "nothing is left where others can reach it";

    auto second = launch({"--toggle-transcription"}, vars);
    ASSERT_EQ(second->wait(std::chrono::seconds(30)), 0) << "the second launch ran beside the first\n" << second->err();
    EXPECT_TRUE(eventually([&] {
        return first->out().find("TranscribeAction::start called for binding: transcribe") != std::string::npos;
    })) << first->out();
    EXPECT_TRUE(first->running());
}

// One copy per data folder whatever the environment: a launch from the desktop session (with
// XDG_RUNTIME_DIR) and one from cron or su (without it, another temporary folder) on the same data
// folder hand over to the copy that runs, in either order. A copy that runs but cannot be reached
// (its socket removed) makes a later launch stop with the reason, in the start-up dialog.
TEST_F(StartGuards, OneCopyPerDataFolderWhateverTheEnvironment) {
    const fs::path tmp = home_ / "tmp";
    fs::create_directories(tmp);
    using Env = std::map<std::string, std::optional<std::string>>;
    const Env session = {{"CORVANE_LOG", "info,corvane::actions=debug"}};
    const Env cron = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}, {"CORVANE_LOG", "info,corvane::actions=debug"}};
    const fs::path data = home_ / "data" / "com.vemtra.app";
    std::unique_ptr<ChildProcess> first;
    for (const auto& [name, first_env, second_env] : {std::tuple{"session first", session, cron}, std::tuple{"cron first", cron, session}}) {
        SCOPED_TRACE(name);
        first.reset();
        fs::remove(log_file_);
        first = launch({}, first_env);
        ASSERT_TRUE(eventually([&] { return started(); })) << first->err();
        auto second = launch({"--toggle-transcription"}, second_env);
        ASSERT_EQ(second->wait(std::chrono::seconds(30)), 0) << "the second launch ran beside the first\n" << second->err();
        EXPECT_TRUE(eventually([&] {
            return first->out().find("TranscribeAction::start called for binding: transcribe") != std::string::npos;
        })) << first->out();
        EXPECT_TRUE(first->running());
    }

    // The copy of the last round runs on; its socket goes away.
    ASSERT_TRUE(first->running());
    fs::remove(data / "instance" / "instance.sock");
    test_support::X11Windows windows(x_.display());
    auto stuck = launch({"--toggle-transcription"}, session);
    const unsigned long dialog = start_dialog(windows);
    ASSERT_NE(dialog, 0u) << stuck->err();
    windows.request_close(dialog);
    EXPECT_EQ(stuck->wait(std::chrono::seconds(30)), 101);
    EXPECT_NE(stuck->err().find("Vemtra already runs on the data folder " + data.string() + " (process "), std::string::npos)
        << stuck->err();
    EXPECT_NE(stuck->err().find("cannot reach " + (data / "instance" / "instance.sock").string()), std::string::npos)
        << stuck->err();
}

// A start that ends before the application is built is shown in the same dialog as later fatal
// errors, with what went wrong: an instance folder that cannot serve (a file stands in its place),
// and no home folder at all (HOME not an absolute path, and a user the password database does not
// know).
TEST_F(StartGuards, AFatalErrorBeforeTheApplicationIsBuiltIsShownToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming a user without a home folder needs root";
    const fs::path data = home_ / "data" / "com.vemtra.app";
    const std::vector<std::string> no_user = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"};
    struct Case {
        const char* name;
        std::vector<std::string> before; // the program runs under these
        std::map<std::string, std::optional<std::string>> env;
        std::string cause;
    } cases[] = {
        {"instance folder is a file", {}, {}, "Vemtra cannot make sure that only one copy of it runs: " + (data / "instance").string() + " is not a folder"},
        {"no home folder", no_user, {{"HOME", "x"}, {"XDG_DATA_HOME", std::nullopt}},
         "Failed to initialize store: the home folder is unknown: HOME (x) is not an absolute path and user 54321 has "
         "no home folder in the password database"},
    };
    test_support::X11Windows windows(x_.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::create_directories(data);
        std::ofstream(data / "instance") << "not a folder";
        auto vars = env();
        for (const auto& [k, v] : c.env) vars[k] = v;
        std::vector<std::string> argv = c.before;
        argv.push_back((test_support::binary_dir() / "vemtra").string());
        ChildProcess p(argv, vars, home_.path());
        const unsigned long dialog = start_dialog(windows);
        ASSERT_NE(dialog, 0u) << p.err();
        EXPECT_TRUE(p.running()) << "the program waits for the dialog";
        windows.request_close(dialog);
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 101);
        EXPECT_NE(p.err().find(c.cause), std::string::npos) << p.err();
    }
}

// A data folder on a file system that cannot lock files (a network share without locks) cannot
// keep a second copy out: the start stops with a dialog that says the data folder must be on a
// local disk and how to choose another one.
TEST_F(StartGuards, ADataFolderWithoutLocksIsToldToBeOnALocalDisk) {
    const fs::path data = home_ / "data" / "com.vemtra.app";
    const auto library = test_support::binary_dir() / "tests" / "libno_locks.so";
    ASSERT_TRUE(fs::exists(library)) << library;
    auto vars = env();
    vars["LD_PRELOAD"] = library.string();
    vars["VEMTRA_NO_LOCKS_UNDER"] = data.string();
    test_support::X11Windows windows(x_.display());
    ChildProcess p({(test_support::binary_dir() / "vemtra").string()}, vars, home_.path());
    const unsigned long dialog = start_dialog(windows);
    ASSERT_NE(dialog, 0u) << p.err();
    windows.request_close(dialog);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 101);
    const std::string told =
        "Vemtra cannot make sure that only one copy of it runs: cannot lock the instance folder: No locks available. "
        "The data folder " + data.string() + " must be on a local disk: its file system cannot lock files. To keep the "
        "data in another folder, start Vemtra with XDG_DATA_HOME set to a folder on a local disk (the data folder is "
        "then the folder com.vemtra.app in it)";
    EXPECT_NE(p.err().find(told), std::string::npos) << p.err();
}

// A start that cannot open its data is told in the log and, on a display, in a dialog that names
// the file; closing the dialog ends the program.
TEST_F(StartGuards, AFatalStartErrorIsLoggedAndShownWithItsFile) {
    const fs::path data = home_ / "data" / "com.vemtra.app";
    struct Case {
        const char* name;
        fs::path file;
        std::function<void(const fs::path&)> make;
        const char* cause;
    } cases[] = {
        {"garbage history", data / "history.db",
         [](const fs::path& f) { std::ofstream(f) << std::string(4096, 'x'); },
         "Failed to initialize history manager: "},
        {"phrases of a newer version", data / "phrases.db",
         [](const fs::path& f) {
             SQLite::Database db(f.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("PRAGMA user_version = 99");
         },
         "Failed to initialize phrase manager: "},
    };
    test_support::X11Windows windows(x_.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::create_directories(data);
        c.make(c.file);
        auto p = launch({}, bus_env());
        const unsigned long dialog = start_dialog(windows);
        ASSERT_NE(dialog, 0u) << p->err();
        const std::string line = std::string(c.cause) + c.file.string() + ": ";
        EXPECT_TRUE(log_has(line)) << log_text();
        EXPECT_TRUE(p->running()) << "the program waits for the dialog";
        windows.request_close(dialog);
        EXPECT_EQ(p->wait(std::chrono::seconds(30)), 101);
        EXPECT_NE(p->err().find(line), std::string::npos) << p->err();
    }
}

} // namespace
