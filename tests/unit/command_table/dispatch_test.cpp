// The command table through the real dispatcher of a headless application: every command is
// reachable and answers once, names match exactly and without allocating, the table keeps the
// contract's order, and windows reach only their own commands.
#include "allocation_count.h"
#include "command_order.h"
#include "command_table/bindings.h"
#include "command_table/registry.h"
#include "logging/logging.h"
#include "settings/settings.h"
#include "shell/window.h"
#include "support/command_app.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <set>

namespace {

using namespace corvane;
using common::ojson;

// A value of the type for a call that decodes.
ojson sample(const ipc::TypeExpr& t, const ipc::TypeCollection& types) {
    using K = ipc::TypeExpr::Kind;
    switch (t.kind) {
    case K::Primitive:
        if (t.name == "bool") return false;
        if (t.name == "string") return "x";
        return 0;
    case K::List: return ojson::array();
    case K::Map: return ojson::object();
    case K::Nullable: return nullptr;
    case K::Tuple: {
        if (t.items.empty()) return nullptr;
        ojson out = ojson::array();
        for (const auto& item : t.items) out.push_back(sample(item, types));
        return out;
    }
    case K::Ref: break;
    }
    for (const auto& named : types.types()) {
        if (named.name != t.name) continue;
        if (named.shape == ipc::NamedType::Shape::Enum) return named.variants.front();
        ojson out = ojson::object();
        for (const auto& f : named.fields) out[f.name] = sample(f.type, types);
        return out;
    }
    return nullptr;
}

struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<ojson>> by_command;
};

TEST(ipc_dispatch, EveryCommandIsReachedAndAnswersOnce) {
    test_support::CommandApp app;
    const auto saved_level = logging::FILE_LOG_LEVEL.load();
    ipc::TypeCollection types;
    const auto commands = ipc::build_command_registry(types);
    ASSERT_EQ(commands.size(), ipc::command_count());

    Answers answers;
    answers.by_command.resize(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        ojson args = ojson::object();
        for (const auto& a : commands[i].args) args[ipc::camel_case(a.name)] = sample(a.type, types);
        shell::IpcResponder responder(
            [&answers, i](const ojson& envelope) {
                std::lock_guard lock(answers.mu);
                answers.by_command[i].push_back(envelope);
                answers.cv.notify_all();
            },
            commands[i].name);
        shell::IpcRequest request{commands[i].name, args, "main", responder};
        bool known = false;
        app.host().on_main([&] { known = ipc::invoke_handler(app.app(), request); });
        EXPECT_TRUE(known) << commands[i].name;
        std::unique_lock lock(answers.mu);
        EXPECT_TRUE(answers.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !answers.by_command[i].empty(); }))
            << commands[i].name << " gave no answer";
    }
    app.host().settle();
    std::lock_guard lock(answers.mu);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        ASSERT_EQ(answers.by_command[i].size(), 1u) << commands[i].name;
        const auto text = answers.by_command[i][0].dump();
        EXPECT_EQ(text.find("Command " + commands[i].name + " not found"), std::string::npos) << commands[i].name << ": " << text;
        EXPECT_EQ(text.find("invalid args"), std::string::npos) << commands[i].name << ": " << text;
        EXPECT_EQ(text.find("not managed"), std::string::npos) << commands[i].name << ": " << text;
    }
    logging::FILE_LOG_LEVEL.store(saved_level);
}

TEST(ipc_dispatch, TheTableKeepsTheContractOrder) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < ipc::command_count(); ++i) {
        const auto name = ipc::command_name(i);
        auto it = std::find(ipc_test::kContractOrder.begin(), ipc_test::kContractOrder.end(), name);
        ASSERT_NE(it, ipc_test::kContractOrder.end()) << name << " is not a command of the contract";
        positions.push_back(std::size_t(it - ipc_test::kContractOrder.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(std::set<std::size_t>(positions.begin(), positions.end()).size(), positions.size());
    for (const auto name : ipc_test::kContractOrder) EXPECT_GE(ipc::find_command(name), 0) << name << " is not registered";
}

TEST(ipc_dispatch, OnlyTheExactNameIsKnown) {
    test_support::CommandApp app;
    EXPECT_EQ(app.call("is_laptop", {{"anything", 1}}).dump(), R"({"status":"ok","data":false})");
    EXPECT_EQ(app.call("is_laptop", ojson::object()).dump(), R"({"status":"ok","data":false})");
    for (std::string near : {"IS_LAPTOP", "Is_laptop", "is_laptop ", " is_laptop", "is_lapto", "is_laptopx", ""}) {
        EXPECT_EQ(app.error_of(near), "Command " + near + " not found") << "'" << near << "'";
    }
    EXPECT_EQ(app.error_of("change_ptt_setting"),
              "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
              "enabled")
        << "a known name without its arguments is not unknown";
}

TEST(ipc_dispatch, LookupAllocatesNothing) {
    const std::string names[] = {"is_laptop", "change_whats_new_last_seen_version_setting", "is_lapto", "IS_LAPTOP", "",
                                 std::string(300, 'a')};
    int found = 0;
    const int allocations = ipc_test::allocations_during([&] {
        for (const auto& n : names) found += ipc::find_command(n) >= 0 ? 1 : 0;
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(found, 2);
    for (std::size_t i = 0; i < ipc::command_count(); ++i)
        EXPECT_EQ(ipc::find_command(ipc::command_name(i)), int(i)) << ipc::command_name(i);
}

TEST(ipc_dispatch, TwoCallsOfAnAsyncCommandAreBothAnswered) {
    test_support::CommandApp app;
    auto first = app.host().driver().invoke("main", "fetch_post_process_models", {{"providerId", "openai"}});
    auto second = app.host().driver().invoke("main", "fetch_post_process_models", {{"providerId", "custom"}});
    const std::string refusal =
        R"({"status":"error","error":"External AI post-processing is not included in this edition. Text stays on this computer."})";
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get().dump(), refusal);
    EXPECT_EQ(second.get().dump(), refusal);
}

// ---- window allow-lists ---------------------------------------------------------------------------

TEST(ipc_allow_list, OverlaysReachOnlyTheirCommands) {
    test_support::CommandApp app;
    test_support::LogCapture logs;
    const std::set<std::string> recording = {"get_app_settings", "cancel_operation", "show_main_window_command"};
    const std::set<std::string> review = {
        "get_app_settings",      "ai_chat_supported",      "cloud_post_process_supported", "analyze_text",
        "get_pending_review",    "chat_dictate_stop",      "chat_dictate_start",           "apply_review_result",
        "unmute_cleanup_rule",   "set_transform_reasoning", "set_cleanup_writing_mode",    "remove_custom_dictionary_word",
        "mute_cleanup_rule",     "get_transform_reasoning", "get_cleanup_prefs",           "cancel_review",
        "ai_transform",          "ai_transform_custom",    "add_custom_dictionary_word",  "copy_review_result"};
    const AppSettings before = get_settings();
    for (const auto& [window, allowed] : {std::pair{std::string("recording_overlay"), recording},
                                          std::pair{std::string("review_overlay"), review}}) {
        for (std::size_t i = 0; i < ipc::command_count(); ++i) {
            const std::string name(ipc::command_name(i));
            const auto error = app.error_of(name, {{"enabled", "not a boolean"}}, window);
            if (allowed.contains(name))
                EXPECT_NE(error, "Command " + name + " not allowed by ACL") << window << " " << name;
            else
                EXPECT_EQ(error, "Command " + name + " not allowed by ACL") << window << " " << name;
        }
    }
    app.host().on_main([&] {
        shell::WindowConfig other;
        other.label = "other";
        ASSERT_TRUE(app.app().create_window(other));
    });
    for (const auto& name : {"is_laptop", "get_app_settings"})
        EXPECT_EQ(app.error_of(name, ojson::object(), "other"), std::string("Command ") + name + " not allowed by ACL");
    EXPECT_EQ(get_settings(), before) << "a refused call runs nothing";
    EXPECT_EQ(logs.messages(common::log::Level::Info, "corvane::actions::operation_cancel"),
              (std::vector<std::string>{"Initiating operation cancellation...",
                                        "Operation cancellation completed - returned to idle state"}))
        << "only the recording overlay's cancel ran";
}

} // namespace
