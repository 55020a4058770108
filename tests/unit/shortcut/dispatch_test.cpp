// Where a shortcut's press and release go: the two transcribe bindings to the coordinator with the
// push-to-talk setting of that moment, the others to their action, the cancel action only for a
// press while recording; ids without an action are logged on every event.
#include "settings/settings.h"
#include "shortcut/handler.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/shortcut_fakes.h"

#include <gtest/gtest.h>

namespace {
using Call = test_support::RecordingActions::Call;
using common::log::Level;

class shortcutDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        corvane::open_settings_store(dir_.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                   dir_ / "keys" / "k"});
        auto [tx, rx] = common::channel<corvane::CoordinatorCommand>();
        rx_ = std::move(rx);
        coordinator_ = std::make_shared<corvane::TranscriptionCoordinator>(std::move(tx));
        env_.coordinator = [this] { return coordinator_; };
        env_.action_for = actions_.lookup();
        env_.is_recording = [this] { return recording_; };
    }
    void TearDown() override { corvane::close_settings_store(); }

    void send(std::string_view id, bool pressed) { corvane::dispatch_shortcut_event(env_, id, "ctrl+x", pressed); }
    std::vector<corvane::CoordinatorCommand::Input> inputs() {
        std::vector<corvane::CoordinatorCommand::Input> out;
        corvane::CoordinatorCommand c{corvane::CoordinatorCommand::ProcessingFinished{}};
        while (rx_.try_recv(c) == common::RecvStatus::Value) out.push_back(std::get<corvane::CoordinatorCommand::Input>(c.value));
        return out;
    }
    void push_to_talk(bool on) {
        corvane::update_settings([on](corvane::AppSettings& s) { s.push_to_talk = on; });
    }

    test_support::TempDir dir_;
    test_support::LogCapture logs_;
    test_support::RecordingActions actions_{{"cancel", "next_field"}};
    common::Receiver<corvane::CoordinatorCommand> rx_;
    std::shared_ptr<corvane::TranscriptionCoordinator> coordinator_;
    bool recording_ = false;
    corvane::DispatchEnv env_;
};

TEST_F(shortcutDispatch, TranscribeBindingsGoToTheCoordinatorWithThePushToTalkOfTheirMoment) {
    push_to_talk(true);
    send("transcribe", true);
    push_to_talk(false);
    send("transcribe", false);
    send("transcribe_with_post_process", true);
    const auto got = inputs();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].binding_id, "transcribe");
    EXPECT_EQ(got[0].hotkey_string, "ctrl+x");
    EXPECT_TRUE(got[0].is_pressed && got[0].push_to_talk);
    EXPECT_FALSE(got[1].is_pressed || got[1].push_to_talk) << "the release carries the setting as changed";
    EXPECT_EQ(got[2].binding_id, "transcribe_with_post_process");
    EXPECT_TRUE(actions_.calls().empty());
}

TEST_F(shortcutDispatch, Rows) {
    struct Row {
        const char* name;
        const char* id;
        bool pressed;
        bool recording;
        std::vector<Call> calls;
        const char* warning; // null: none
    };
    const Row rows[] = {
        {"a case-different id is not a transcribe binding", "Transcribe", true, false, {},
         "No action defined in ACTION_MAP for shortcut ID 'Transcribe'. Shortcut: 'ctrl+x', Pressed: true"},
        {"its release too", "Transcribe", false, false, {},
         "No action defined in ACTION_MAP for shortcut ID 'Transcribe'. Shortcut: 'ctrl+x', Pressed: false"},
        {"cancel while recording", "cancel", true, true, {{"cancel", "ctrl+x", true}}, nullptr},
        {"cancel released while recording", "cancel", false, true, {}, nullptr},
        {"cancel while idle", "cancel", true, false, {}, nullptr},
        {"another action: press", "next_field", true, false, {{"next_field", "ctrl+x", true}}, nullptr},
        {"another action: release", "next_field", false, false, {{"next_field", "ctrl+x", false}}, nullptr},
        {"no action", "cleanup_selection", true, false, {},
         "No action defined in ACTION_MAP for shortcut ID 'cleanup_selection'. Shortcut: 'ctrl+x', Pressed: true"},
    };
    for (const auto& r : rows) {
        logs_.clear();
        const auto before = actions_.calls().size();
        recording_ = r.recording;
        send(r.id, r.pressed);
        const auto calls = actions_.calls();
        EXPECT_EQ(std::vector<Call>(calls.begin() + before, calls.end()), r.calls) << r.name;
        const auto warnings = logs_.messages(Level::Warn, "corvane::shortcut::handler");
        EXPECT_EQ(warnings, r.warning ? std::vector<std::string>{r.warning} : std::vector<std::string>{}) << r.name;
        EXPECT_TRUE(logs_.messages(Level::Info).empty() && logs_.messages(Level::Debug).empty()) << r.name;
    }
    EXPECT_TRUE(inputs().empty());
}

TEST_F(shortcutDispatch, WithoutACoordinatorTheTranscribePressIsLost) {
    env_.coordinator = [] { return nullptr; };
    send("transcribe", true);
    EXPECT_EQ(logs_.messages(Level::Warn), std::vector<std::string>{"TranscriptionCoordinator is not initialized"});
    EXPECT_TRUE(actions_.calls().empty()) << "no fall-back to the action table";
}

} // namespace
