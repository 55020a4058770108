// The program itself on a private X server: it starts, logs in its line format, hides its window
// when closed, and a second launch hands its arguments to the first and ends with code 0.
#include "program_on_a_display.h"

#include "common/files.h"
#include "common/log.h"
#include "settings/settings.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string_view>

namespace {
namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::ProgramOnADisplay;

// Whether a log target names a source file or folder, as the targets' prefixes map to the trees.
bool names_a_source(std::string_view target) {
    for (const auto& tree : common::log::kSourceTrees) {
        if (!target.starts_with(tree.prefix) || !target.substr(tree.prefix.size()).starts_with("::")) continue;
        fs::path path = test_support::source_dir() / tree.folder;
        for (std::string_view rest = target.substr(tree.prefix.size() + 2); !rest.empty();) {
            const auto sep = rest.find("::");
            path /= std::string(rest.substr(0, sep));
            rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
        }
        if (fs::is_directory(path) || fs::is_regular_file(fs::path(path).concat(".cpp"))) return true;
    }
    return false;
}

TEST_F(ProgramOnADisplay, SecondLaunchForwardsItsArgumentsAndEnds) {
    // The console shows the dictation actions' debug records.
    auto first = launch({}, {{"CORVANE_LOG", "info,corvane::actions=debug"}});
    ASSERT_TRUE(eventually([&] { return log_has("deep link: registered vemtra:// for this copy of Vemtra"); }))
        << first->err();
    test_support::X11Windows windows(x_.display());
    // The toolkit also names its hidden group-leader window after the program: the main window is
    // the one on screen.
    unsigned long main = 0;
    ASSERT_TRUE(eventually([&] {
        for (auto w : windows.find("Vemtra"))
            if (windows.viewable(w)) main = w;
        return main != 0;
    })) << "the main window is shown at the first start";
    // The program's windows on screen. The toolkit names its unmapped windows after the program
    // too, and those of the tray icon (built once the main window shows) may come and go meanwhile.
    const auto shown = [&] {
        std::vector<unsigned long> out;
        for (auto w : windows.find("Vemtra"))
            if (windows.viewable(w)) out.push_back(w);
        return out;
    };
    const auto main_exists = [&] {
        const auto all = windows.find("Vemtra");
        return std::find(all.begin(), all.end(), main) != all.end();
    };

    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(shown(), std::vector<unsigned long>{main}) << "the second launch opened no window";
    // The toggle reaches the coordinator thread as a press of "transcribe", which starts a dictation.
    ASSERT_TRUE(eventually([&] {
        return first->out().find("[corvane::actions::transcribe_action][DEBUG] TranscribeAction::start called for binding: transcribe") !=
               std::string::npos;
    })) << first->out();
    EXPECT_FALSE(log_has("No action in ACTION_MAP"));
    EXPECT_TRUE(first->running());

    // Closing hides the window; the program keeps running.
    windows.request_close(main);
    ASSERT_TRUE(eventually([&] { return !windows.viewable(main); }));
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(main_exists()) << "the same window still exists";

    // A launch without a command brings it back.
    auto third = launch({});
    EXPECT_EQ(third->wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(eventually([&] { return windows.viewable(main); }));

    // An undeclared option ends the launch with the parser's message before anything is handed over.
    auto bad = launch({"--bogus"});
    EXPECT_EQ(bad->wait(std::chrono::seconds(30)), 2);
    EXPECT_NE(bad->err().find("--bogus"), std::string::npos);

    const std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[A-Za-z0-9_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
    const std::string text = log_text();
    std::size_t lines = 0;
    for (std::size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1, ++lines)
        EXPECT_TRUE(std::regex_match(text.substr(p, e - p), line)) << text.substr(p, e - p);
    EXPECT_GE(lines, 2u);
    // Each target names the source that logged: a file or a folder of its tree.
    const std::regex target(R"(\]\[([A-Za-z0-9_:]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] )");
    std::set<std::string> targets;
    for (std::sregex_iterator it(text.begin(), text.end(), target), end; it != end; ++it) targets.insert((*it)[1]);
    for (const auto& t : targets) EXPECT_TRUE(names_a_source(t)) << t;
}

// A launch whose arguments are over the hand-over limits is not handed over, and it must not run
// the program beside the first on the same settings file: it ends with its message.
TEST_F(ProgramOnADisplay, ArgumentsTooLargeToHandOverEndTheSecondLaunch) {
    auto first = launch({});
    ASSERT_TRUE(eventually([&] { return log_has("deep link: registered vemtra:// for this copy of Vemtra"); }))
        << first->err();
    auto second = launch({"vemtra://" + std::string(70'000, 'a')});
    EXPECT_EQ(second->wait(std::chrono::seconds(30)), 1);
    EXPECT_EQ(second->err(), "arguments too large to hand to the running instance\n");
    EXPECT_TRUE(first->running());
}

TEST_F(ProgramOnADisplay, PortableCopyKeepsEverythingBesideItself) {
    const fs::path folder = home_ / "portable copy";
    fs::create_directories(folder);
    // A portable copy carries the program's libraries beside it.
    for (const char* file : {"vemtra", "libvemtra_gtk.so"}) fs::copy_file(test_support::binary_dir() / file, folder / file);
    ASSERT_TRUE(common::write_file_atomic(folder / "portable", "Vemtra Portable Mode\n"));
    ChildProcess p({(folder / "vemtra").string()}, env(), home_.path());
    const fs::path data = folder / "Data";
    ASSERT_TRUE(eventually([&] {
        auto log = common::read_file(data / "logs" / "vemtra.log");
        return log && log->find("deep link: registered") != std::string::npos;
    })) << p.err();
    EXPECT_NE(p.err().find("[portable] data dir: " + data.string() + "\n"), std::string::npos) << p.err();
    EXPECT_TRUE(eventually([&] { return fs::exists(data / "settings_store.json") && fs::is_directory(data / "webview"); }));
    EXPECT_FALSE(fs::exists(home_ / "data" / "com.vemtra.app")) << "nothing goes to the per-user folder";
}

// Each start applies the start-at-login setting both ways, also after the setting was changed
// while the program was not running.
TEST_F(ProgramOnADisplay, EachStartAppliesTheAutostartSetting) {
    const fs::path data = home_ / "data" / "com.vemtra.app";
    const fs::path entry = home_ / "config" / "autostart" / "com.vemtra.app.desktop";
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        corvane::open_settings_store(data);
        corvane::update_settings([&](corvane::AppSettings& s) { s.autostart_enabled = enabled; });
        corvane::close_settings_store();
        // The entry of the first round is still there when the second starts.
        auto p = launch({});
        EXPECT_TRUE(eventually([&] { return fs::exists(entry) == enabled; })) << p->err();
        if (enabled) {
            const auto text = common::read_file(entry);
            ASSERT_TRUE(text);
            EXPECT_NE(text->find((test_support::binary_dir() / "vemtra").string()), std::string::npos) << *text;
        }
    }
}

TEST_F(ProgramOnADisplay, WithoutADisplayTheStartStopsWithItsMessage) {
    auto env_without = env();
    env_without["DISPLAY"] = std::nullopt;
    ChildProcess p({(test_support::binary_dir() / "vemtra").string()}, env_without, home_.path());
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 101);
    EXPECT_NE(p.err().find("error while building shell application: "), std::string::npos) << p.err();
}

TEST_F(ProgramOnADisplay, HelpAndParseErrors) {
    auto help = launch({"--help"});
    EXPECT_EQ(help->wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(help->out().starts_with("Vemtra - Speech to Text\n"));
    EXPECT_EQ(help->err(), "");
    EXPECT_FALSE(fs::exists(home_ / "data" / "com.vemtra.app")) << "nothing is created before the parse";
}

} // namespace
