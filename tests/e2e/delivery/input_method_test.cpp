// Typed dictation beside the input methods users run, with the real program and Mousepad (GTK 3) on
// a private desktop: IBus and Fcitx 5, each with Anthy in its conversion mode (as Japanese users
// type), where the keys of "take two tablets daily" become kana and kanji ("炊け…"), and with a
// plain keyboard engine, where they type what they say.
#include "support/child_process.h"
#include "support/dictation_desktop.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/target_apps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using test_support::ChildProcess;
using test_support::DictationDesktop;

enum class Framework { IBus, Fcitx5 };

void PrintTo(Framework f, std::ostream* out) { *out << (f == Framework::IBus ? "ibus" : "fcitx5"); }

constexpr std::string_view kSaid = "take two tablets daily";
// What the program logs when it pastes the text it would have typed.
constexpr std::string_view kPastedInstead = "input method would turn the typed keys into other text";

// The frameworks' programs run with the system's Python (Anthy's IBus engine is a Python program)
// and read GSettings from a key file of the desktop's configuration folder.
const std::map<std::string, std::optional<std::string>> kFrameworkEnv{{"PATH", "/usr/bin:/bin"},
                                                                      {"GSETTINGS_BACKEND", "keyfile"}};

// Runs a framework's command line to its end; its standard output. (`ibus engine NAME` exits with
// 1 also when it switched the engine: what the switch did is asked afterwards.)
std::string run(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    ChildProcess p(argv, kFrameworkEnv, dir);
    if (!p.wait(std::chrono::seconds(30))) throw std::runtime_error(argv[0] + " " + argv[1] + " did not end: " + p.err());
    auto out = p.out();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// One framework on the desktop's session (its bus, display and private folders), its engine
// switched between Anthy in its conversion mode and a keyboard layout for the focused window.
class RunningFramework {
public:
    RunningFramework(Framework framework, const std::filesystem::path& dir) : framework_(framework), dir_(dir) {
        const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
        if (framework_ == Framework::IBus) {
            // Anthy's conversion mode is its Hiragana input (0); it starts in Latin input (3).
            std::filesystem::create_directories(config / "glib-2.0" / "settings");
            std::ofstream(config / "glib-2.0" / "settings" / "keyfile") << "[org/freedesktop/ibus/engine/anthy/common]\n"
                                                                            "input-mode=0\n";
            daemon_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/bin/ibus-daemon", "--panel=disable", "--cache=refresh"}, kFrameworkEnv, dir_);
            const auto bus = config / "ibus" / "bus";
            if (!test_support::eventually([&] {
                    std::error_code ec;
                    return std::filesystem::exists(bus, ec) && !std::filesystem::is_empty(bus, ec);
                }))
                throw std::runtime_error("IBus did not start: " + daemon_->err());
        } else {
            std::filesystem::create_directories(config / "fcitx5");
            std::ofstream(config / "fcitx5" / "profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
                                                            "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                                            "[Groups/0/Items/1]\nName=anthy\nLayout=\n\n"
                                                            "[GroupOrder]\n0=Default\n";
            daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/fcitx5"}, kFrameworkEnv, dir_);
            if (!test_support::eventually([&] {
                    return run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.fcitx.Fcitx5"},
                               dir_) == "(true,)";
                }))
                throw std::runtime_error("Fcitx 5 did not start: " + daemon_->err());
        }
    }
    ~RunningFramework() {
        try {
            if (framework_ == Framework::IBus) (void)run({"/usr/bin/ibus", "exit"}, dir_);
            else (void)run({"/usr/bin/fcitx5-remote", "-e"}, dir_);
            (void)daemon_->wait(std::chrono::seconds(10));
        } catch (...) {
        }
    }
    // The GTK module that hands a window's keys to it.
    std::string gtk_module() const { return framework_ == Framework::IBus ? "ibus" : "fcitx"; }

    // Anthy (true) or the keyboard layout (false) for the focused window; answers the engine's name
    // as the framework then tells it. (The switch is asked again until it holds: IBus knows Anthy once
    // it has read its engines, Fcitx 5 switches the window whose focus it has been told of.)
    std::string convert(bool on) {
        std::string name;
        (void)test_support::eventually([&] {
            if (framework_ == Framework::IBus) {
                (void)run({"/usr/bin/ibus", "engine", on ? "anthy" : "xkb:us::eng"}, dir_);
                name = run({"/usr/bin/ibus", "engine"}, dir_);
                return name == (on ? "anthy" : "xkb:us::eng");
            }
            (void)run({"/usr/bin/fcitx5-remote", on ? "-o" : "-c"}, dir_);
            name = run({"/usr/bin/fcitx5-remote", "-n"}, dir_);
            return on ? name == "anthy" : name.starts_with("keyboard-");
        });
        return name;
    }

private:
    Framework framework_;
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> daemon_;
};

class deliveryInputMethod : public ::testing::TestWithParam<Framework> {};

// Where the engine would convert the typed keys the text is pasted, and arrives whole; with the
// keyboard layout's engine it is typed as before.
TEST_P(deliveryInputMethod, TypedDictationArrivesWholeWhereAnEngineWouldConvertIt) {
    DictationDesktop d([](corvane::AppSettings& s) { s.paste_method = corvane::PasteMethod::Direct; },
                       "native/says_tablets.gguf", {}, {}, DictationDesktop::Target::TestsOwn);
    test_support::TempDir folder;
    RunningFramework im(GetParam(), folder.path());
    test_support::ScopedEnv env;
    env.set("GTK_IM_MODULE", im.gtk_module());
    auto app = test_support::start_target_app(test_support::AppKind::Mousepad, d.display(), folder.path(), "beside-an-ime");

    app->clear();
    app->focus();
    ASSERT_EQ(im.convert(true), "anthy");
    d.dictate_toggle();
    EXPECT_TRUE(app->wait_text(kSaid)) << "the window shows \"" << app->settled_text() << "\"";
    EXPECT_EQ(d.log_count(kPastedInstead), 1u);
    ASSERT_EQ(d.rows().size(), 1u);

    app->clear();
    app->focus();
    ASSERT_NE(im.convert(false), "anthy");
    d.dictate_toggle();
    EXPECT_TRUE(app->wait_text(kSaid)) << "the window shows \"" << app->settled_text() << "\"";
    EXPECT_EQ(d.log_count(kPastedInstead), 1u) << "typed with the keyboard layout";
}

INSTANTIATE_TEST_SUITE_P(frameworks, deliveryInputMethod, testing::Values(Framework::IBus, Framework::Fcitx5),
                         [](const testing::TestParamInfo<Framework>& info) {
                             return std::string(info.param == Framework::IBus ? "ibus" : "fcitx5");
                         });

} // namespace
