// Field jumps in a GTK 4 editor (Debian's GNOME Text Editor) through its accessibility, on a private
// X server with openbox and a private session bus, while the program's own GTK windows run their
// accessibility bridge in the same process (the GTK back end's main loop).
#include "delivery/clipboard.h"
#include "delivery/field_nav.h"
#include "delivery/text_delivery.h"
#include "platform/x11/desktop.h"
#include "shell/builder.h"
#include "support/settings_folder.h"
#include "support/child_process.h"
#include "support/gtk_app.h"
#include "support/headless_app.h"
#include "support/patient_clock.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/wait.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef Status

#include <fstream>
#include <thread>

using namespace corvane;
using test_support::ChildProcess;
using test_support::wait_until;

namespace {

using Span = std::pair<std::size_t, std::size_t>;

class deliveryGtk4Editor : public ::testing::Test {
protected:
    void SetUp() override {
        keeper_ = XOpenDisplay(x_.display().c_str()); // the server resets when its last client leaves
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        env_.set("DISPLAY", x_.display())
            .set("XDG_RUNTIME_DIR", (home_ / "run").string())
            .set("NO_AT_BRIDGE", std::nullopt)
            .set("AT_SPI_BUS_ADDRESS", std::nullopt)
            .set("GSETTINGS_BACKEND", "memory")
            .set("HOME", home_.path().string());
        bus_.emplace(home_ / "run", home_.path());
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        openbox_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                         std::map<std::string, std::optional<std::string>>{}, home_.path());
        auto desktop = platform::x11::open_desktop(x_.display(), std::make_shared<test_support::PatientClock>());
        ASSERT_TRUE(desktop) << desktop.error();
        DeliveryEnv env;
        env.desktop = std::move(*desktop);
        env.show_overlay_hint = [this](std::string_view key, std::optional<std::uint64_t>, std::uint64_t) {
            std::lock_guard l(mu_);
            hints_.emplace_back(key);
        };
        delivery_ = std::make_shared<TextDelivery>(std::move(env));
        auto sim = delivery_->desktop().make_key_sim();
        ASSERT_TRUE(sim) << sim.error();
        keysim_ = std::make_shared<KeyboardSimulatorState>(std::move(*sim));
    }

    // Starts the editor on a file holding `text` and waits until its focused view shows it.
    void open_editor(const std::string& text) {
        std::ofstream(home_ / "letter.txt") << text;
        editor_.emplace(std::vector<std::string>{"/usr/bin/gnome-text-editor", "--standalone", "--ignore-session",
                                                 (home_ / "letter.txt").string()},
                        std::map<std::string, std::optional<std::string>>{}, home_.path());
        ASSERT_TRUE(wait_until([&] { return shown_text(text.size() + 1) == text; }, std::chrono::seconds(60)))
            << "the editor's text never showed: " << shown_text(text.size() + 1).value_or("(none)") << "\n"
            << editor_->err();
    }

    // What the focused control shows, read through a connection of the test's own.
    std::optional<std::string> shown_text(std::size_t chars) {
        auto connection = delivery_->desktop().automation->connect();
        if (!connection) return std::nullopt;
        auto control = connection->focused_text();
        if (!control) return std::nullopt;
        auto shown = (*control)->text(0, chars);
        return shown ? std::optional(*shown) : std::nullopt;
    }
    std::optional<Span> shown_selection() {
        auto connection = delivery_->desktop().automation->connect();
        if (!connection) return std::nullopt;
        auto control = connection->focused_text();
        if (!control) return std::nullopt;
        auto sel = (*control)->selection();
        return sel && *sel ? std::optional(**sel) : std::nullopt;
    }

    std::vector<std::string> hints() {
        std::lock_guard l(mu_);
        return hints_;
    }

    void TearDown() override {
        editor_.reset();
        openbox_.reset();
        if (keeper_) XCloseDisplay(keeper_);
    }

    test_support::SettingsFolder settings_;
    test_support::TempDir home_;
    test_support::Xvfb x_;
    Display* keeper_ = nullptr;
    test_support::ScopedEnv env_;
    std::optional<test_support::SessionBus> bus_;
    std::optional<ChildProcess> openbox_, editor_;
    std::shared_ptr<TextDelivery> delivery_;
    std::shared_ptr<KeyboardSimulatorState> keysim_;
    std::mutex mu_;
    std::vector<std::string> hints_; // guarded by mu_
};

// Fifty jumps back and forth over three blanks, from a thread of their own as the shortcut's, while
// the program's GTK main loop serves its windows' accessibility bridge: each selects its blank and
// nothing else changes. (The accessibility layer was used from the jump's worker on the connection
// that bridge shares with the main loop, and the program crashed now and then; run under valgrind by
// tests/tools/valgrind_field_jumps.)
TEST_F(deliveryGtk4Editor, FiftyJumpsSelectTheirBlanksWhileTheProgramsWindowsRun) {
    const std::string text = "Dear [name], see *** and [x] now";
    open_editor(text);
    const Span blanks[] = {{5, 11}, {17, 20}, {25, 28}};
    struct Jump {
        FieldJumpResult result;
        std::optional<Span> selected;
        std::size_t expected;
    };
    std::vector<Jump> jumps;
    std::optional<std::string> after;
    std::thread shortcut;
    shell::AppBuilder builder;
    builder.args({"vemtra"});
    builder.manage(delivery_);
    builder.manage(keysim_);
    auto code = test_support::run_on_gtk(
        builder, test_support::page_context(std::make_shared<shell::AssetProvider>()),
        [&](shell::App& app) {
            shortcut = std::thread([&, weak = app.weak_from_this()] {
                auto app = weak.lock();
                std::size_t at = 2; // the caret starts before the first blank: "next" goes there
                for (int i = 0; i < 50; ++i) {
                    const bool previous = (i / 5) % 2 == 1; // five on, five back
                    at = previous ? (at + 2) % 3 : (at + 1) % 3;
                    const auto result = jump_to_field(*app, previous ? FieldJumpDirection::previous() : FieldJumpDirection::next());
                    std::optional<Span> selected;
                    wait_until([&] { return (selected = shown_selection()) == blanks[at]; }, std::chrono::seconds(5));
                    jumps.push_back({result, selected, at});
                }
                after = shown_text(text.size() + 1);
                app->exit(0);
            });
        },
        std::chrono::seconds(240));
    if (shortcut.joinable()) shortcut.join();
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(*code, 0) << "the jumps did not finish";
    ASSERT_EQ(jumps.size(), 50u);
    for (std::size_t i = 0; i < jumps.size(); ++i) {
        const auto& j = jumps[i];
        EXPECT_NE(j.result, FieldJumpResult::NoField) << "jump " << i;
        EXPECT_EQ(j.selected, blanks[j.expected]) << "jump " << i;
    }
    EXPECT_EQ(after, text) << "a jump changed the text";
    EXPECT_TRUE(hints().empty());
}

} // namespace
