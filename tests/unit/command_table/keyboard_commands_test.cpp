// The commands around the shortcut back ends through the dispatcher, over scripted back ends:
// taking a binding out of service and back, the two switches that govern a binding, and the switch
// of back end with its resets.
#include "commands/shortcuts.h"
#include "command_table/registry.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "support/shortcut_fakes.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace corvane;
using common::ojson;

class ipc_keyboard : public ::testing::Test {
protected:
    // The envelope the main window's page receives.
    ojson call(const std::string& command, ojson args = ojson::object()) {
        std::promise<ojson> answer;
        shell::IpcRequest request{command, std::move(args), "main",
                                  shell::IpcResponder([&](const ojson& e) { answer.set_value(e); })};
        app_.headless().on_main([&] { EXPECT_TRUE(ipc::invoke_handler(app_.app(), request)); });
        return answer.get_future().get();
    }
    void start(KeyboardImplementation implementation) {
        app_.change_settings([&](AppSettings& s) { s.keyboard_implementation = implementation; });
        ASSERT_EQ(call("initialize_shortcuts")["status"], "ok");
    }
    std::vector<std::string> settings_events() {
        app_.headless().settle();
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.dump());
        return out;
    }
    void SetUp() override {
        app_.app().listen("settings-changed", [this](const ojson& p) { events_.push_back(p); });
    }

    test_support::ShortcutApp app_;
    std::vector<ojson> events_;
};

TEST_F(ipc_keyboard, SuspendedBindingsLeaveTheDesktopAndComeBack) {
    start(KeyboardImplementation::Shell);
    const AppSettings before = get_settings();
    EXPECT_EQ(call("suspend_binding", {{"id", "transcribe"}}).dump(), R"({"status":"ok","data":null})");
    EXPECT_FALSE(app_.grabber().press("ctrl+space"));
    EXPECT_EQ(get_settings(), before) << "a suspended binding keeps its shortcut";
    EXPECT_EQ(call("resume_binding", {{"id", "transcribe"}}).dump(), R"({"status":"ok","data":null})");
    EXPECT_TRUE(app_.grabber().press("ctrl+space"));
    for (const char* command : {"suspend_binding", "resume_binding"}) {
        EXPECT_EQ(call(command, {{"id", "no_such_binding"}}).dump(), R"({"status":"ok","data":null})") << command;
        EXPECT_EQ(call(command, {{"id", "clear_fields"}}).dump(), R"({"status":"ok","data":null})") << "unbound";
    }
    test_support::LogCapture logs;
    EXPECT_EQ(call("resume_binding", {{"id", "transcribe"}})["error"], "Shortcut 'ctrl+space' is already in use");
    EXPECT_EQ(logs.messages(common::log::Level::Error, "corvane::commands::keyboard"),
              std::vector<std::string>{"resume_binding error for id 'transcribe': Shortcut 'ctrl+space' is already in use"});
}

TEST_F(ipc_keyboard, SwitchesThatGovernABinding) {
    start(KeyboardImplementation::Shell);
    const auto review = get_settings().bindings.at("review_selection").current_binding;
    EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", true}})["error"],
              "External AI post-processing is not included in this edition. Text stays on this computer.");
    EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", false}}).dump(), R"({"status":"ok","data":null})");
    EXPECT_FALSE(get_settings().post_process_enabled);

    EXPECT_EQ(call("change_selection_review_enabled_setting", {{"enabled", false}}).dump(), R"({"status":"ok","data":null})");
    EXPECT_FALSE(get_settings().selection_review_enabled);
    const auto held_without = app_.grabber().held();
    EXPECT_EQ(call("change_selection_review_enabled_setting", {{"enabled", true}}).dump(), R"({"status":"ok","data":null})");
    EXPECT_TRUE(get_settings().selection_review_enabled);
    EXPECT_EQ(app_.grabber().held().size(), held_without.size() + 1) << review << " is grabbed again";
    EXPECT_TRUE(settings_events().empty()) << "neither switch tells the windows";
}

TEST_F(ipc_keyboard, SwitchingBackEndsResetsWhatTheNewOneRefuses) {
    start(KeyboardImplementation::Shell);
    EXPECT_EQ(call("get_keyboard_implementation").dump(), R"({"status":"ok","data":"shell"})");
    EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "shell"}}).dump(),
              R"({"status":"ok","data":{"success":true,"reset_bindings":[]}})");
    EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "Shell"}}).dump(),
              R"({"status":"ok","data":{"success":true,"reset_bindings":[]}})")
        << "an unknown spelling means the global shortcuts, which are in place";

    // First start of the keyboard hook: it registers the bindings itself and nothing is announced.
    EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "tovix_keys"}}).dump(),
              R"({"status":"ok","data":{"success":true,"reset_bindings":[]}})");
    EXPECT_EQ(call("get_keyboard_implementation")["data"], "tovix_keys");
    EXPECT_TRUE(app_.grabber().held().empty()) << "the desktop holds nothing for us any more";
    EXPECT_TRUE(settings_events().empty());

    // A chord of modifiers alone suits the hook only: going back resets it to its default.
    app_.change_settings([](AppSettings& s) { s.bindings.at("transcribe").current_binding = "ctrl+alt"; });
    EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "shell"}}).dump(),
              R"({"status":"ok","data":{"success":true,"reset_bindings":["transcribe"]}})");
    EXPECT_EQ(get_settings().bindings.at("transcribe").current_binding, "ctrl+space");
    EXPECT_EQ(get_settings().keyboard_implementation, KeyboardImplementation::Shell);
    EXPECT_TRUE(app_.grabber().press("ctrl+space"));
    EXPECT_EQ(settings_events(),
              std::vector<std::string>{R"({"setting":"keyboard_implementation","value":"shell","reset_bindings":["transcribe"]})"});

    // The hook, started before, takes the registration pass this time.
    EXPECT_EQ(call("change_keyboard_implementation_setting", {{"implementation", "tovix_keys"}})["data"].dump(),
              R"({"success":true,"reset_bindings":[]})");
    EXPECT_EQ(settings_events().size(), 2u);
    EXPECT_TRUE(app_.grabber().held().empty());
}

} // namespace
