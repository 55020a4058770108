// The action table: its nine entries, exact lookups, one table per application, and the small
// actions (test, the releases that do nothing, the field hotkeys that never block).
#include "actions/action_map.h"
#include "shell/app.h"
#include "support/dictation_rig.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace corvane;
using Level = common::log::Level;

TEST(actions_table, NineEntriesLookedUpByteForByte) {
    test_support::DictationRig rig;
    auto map = actions::action_map(rig.app());
    EXPECT_EQ(map->ids(), (std::vector<std::string>{"cancel", "cleanup_selection", "clear_fields", "next_field",
                                                    "previous_field", "review_selection", "test", "transcribe",
                                                    "transcribe_with_post_process"}));
    for (const char* near_miss : {"Transcribe", "next-field", "TRANSCRIBE", " cancel", "cancel ", ""})
        EXPECT_FALSE(map->find(near_miss)) << near_miss;
    EXPECT_NE(map->find("transcribe"), map->find("transcribe_with_post_process")) << "separate objects";
    EXPECT_NE(map->find("next_field"), map->find("previous_field"));
}

TEST(actions_table, TwoFirstUsesBuildOneTable) {
    test_support::DictationRig rig;
    std::promise<void> go;
    auto ready = go.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        ready.wait();
        return actions::action_map(rig.app());
    });
    auto second = std::async(std::launch::async, [&] {
        ready.wait();
        return actions::action_map(rig.app());
    });
    go.set_value();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(actions::action_lookup(rig.app().weak_from_this())("cancel"), actions::action_map(rig.app())->find("cancel"));
}

TEST(actions_table, TestActionLogsPressAndRelease) {
    test_support::DictationRig rig;
    test_support::LogCapture logs;
    auto test = actions::action_map(rig.app())->find("test");
    test->start("test", "ctrl+alt+t");
    test->stop("test", "ctrl+alt+t");
    EXPECT_EQ(logs.messages(Level::Info, "corvane::actions"),
              (std::vector<std::string>{"Shortcut ID 'test': Started - ctrl+alt+t (App: vemtra)",
                                        "Shortcut ID 'test': Stopped - ctrl+alt+t (App: vemtra)"}));
}

TEST(actions_table, ReleasesDoNothing) {
    test_support::DictationRig rig;
    test_support::LogCapture logs;
    auto map = actions::action_map(rig.app());
    for (const char* id : {"next_field", "previous_field", "clear_fields", "cleanup_selection", "review_selection", "cancel"})
        map->find(id)->stop(id, "key");
    rig.host->settle();
    EXPECT_TRUE(logs.records().empty());
    EXPECT_FALSE(rig.next_command(std::chrono::milliseconds(0)));
    EXPECT_TRUE(rig.desktop->key_log().empty());
}

TEST(actions_table, FieldHotkeysQueueBehindLiveTextInOrder) {
    test_support::DictationRig rig;
    test_support::LogCapture logs;
    rig.desktop->set_control(rig.editor, "Dear [name], see you [day].", 0, 0);
    auto map = actions::action_map(rig.app());
    // Three quick presses: each is its own jump, handled one after another on the injector.
    for (int i = 0; i < 3; ++i) map->find("next_field")->start("next_field", "ctrl+j");
    map->find("clear_fields")->start("clear_fields", "ctrl+k");
    // The presses return at once; the injector handles them in order.
    std::vector<std::string> handled;
    ASSERT_TRUE(test_support::wait_until([&] {
        handled.clear();
        for (const auto& m : logs.messages(Level::Info, "corvane::delivery::field_nav"))
            if (m.starts_with("Field command") || m.starts_with("Clear remaining fields")) handled.push_back(m.substr(0, 5));
        return handled.size() >= 4;
    }));
    EXPECT_EQ(handled, (std::vector<std::string>{"Field", "Field", "Field", "Clear"}));
}

TEST(actions_table, CancelActionCancels) {
    test_support::DictationRig rig;
    actions::action_map(rig.app())->find("cancel")->start("cancel", "Escape");
    auto c = rig.next_command();
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::holds_alternative<CoordinatorCommand::Cancel>(c->value));
}

} // namespace
