// The commands that change settings when the settings cannot be saved: each answers why, the
// setting stays as stored (what the page shows is what the next start reads), and nothing that
// follows a stored change happens.
#include "common/files.h"
#include "command_table/registry.h"
#include "ipc/settings_types.h"
#include "managers/usage/usage_counter.h"
#include "settings/settings.h"
#include "support/command_app.h"
#include "support/log_capture.h"
#include "support/write_failures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace corvane;
using common::ojson;
using testing::HasSubstr;
using testing::StartsWith;

// The stored field as the pages see it.
ojson stored(std::string_view field) { return ipc::encode(get_settings())[std::string(field)]; }

struct ChangeCase {
    const char* command;
    ojson args;
    const char* field;
};

TEST(SettingsCommandsSave, EveryChangeAnswersTheFailedWriteAndKeepsTheStoredValue) {
    const ChangeCase cases[] = {
        {"change_ptt_setting", {{"enabled", true}}, "push_to_talk"},
        {"change_start_hidden_setting", {{"enabled", true}}, "start_hidden"},
        {"change_debug_mode_setting", {{"enabled", true}}, "debug_mode"},
        {"set_post_process_provider", {{"providerId", "groq"}}, "post_process_provider_id"},
        {"set_dictionary_pack_enabled", {{"id", "medical"}, {"enabled", true}}, "enabled_dictionary_packs"},
        {"change_usage_counts_setting", {{"enabled", false}}, "usage_counts_enabled"},
        {"change_field_commands_setting", {{"next", {"jump ahead"}}, {"previous", {"jump back"}}}, "field_next_commands"},
        {"set_cleanup_writing_mode", {{"mode", "clinical_note"}}, "cleanup_writing_mode"},
        {"unmute_cleanup_rule", {{"rule", "Spaces"}}, "cleanup_muted_rules"},
        {"set_review_instant_apply", {{"enabled", false}}, "review_instant_apply"},
        {"set_model_unload_timeout", {{"timeout", "min10"}}, "model_unload_timeout"},
        {"update_history_limit", {{"limit", 20}}, "history_limit"},
        {"change_selection_review_enabled_setting", {{"enabled", false}}, "selection_review_enabled"},
    };
    test_support::CommandApp app;
    ASSERT_TRUE(save_settings([](AppSettings& s) { s.cleanup_muted_rules = {"Spaces"}; }));
    test_support::LogCapture logs;
    {
        // Far below what the settings file takes.
        test_support::FileSizeLimit limit(1000);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const ojson before = stored(c.field);
            const std::string error = app.error_of(c.command, c.args);
            EXPECT_THAT(error, StartsWith("Failed to save settings: Failed to write " +
                                          (app.data / "settings_store.json").string() + ": File too large"));
            EXPECT_EQ(stored(c.field), before);
        }
    }
    EXPECT_TRUE(try_usage_counter(app.app())->enabled()) << "the counter follows the stored setting";
    for (const auto& event : app.main_events())
        EXPECT_THAT(event.event, testing::Not(testing::AnyOf("settings-changed", "cleanup-prefs-changed")));
    // Once writes succeed again, so does the change.
    EXPECT_EQ(app.error_of("change_ptt_setting", {{"enabled", true}}), "");
    EXPECT_EQ(stored("push_to_talk"), true);
}

// A key file that cannot be made (here a folder stands in its place) refuses the new key: the
// answer says so, and no key is stored in the clear or dropped.
TEST(SettingsCommandsSave, AnApiKeyThatCannotBeStoredSecurelyIsRefused) {
    test_support::CommandApp app;
    std::filesystem::create_directories(app.data / "secret.key");
    test_support::LogCapture logs;
    const std::string error =
        app.error_of("change_post_process_api_key_setting", {{"providerId", "groq"}, {"apiKey", "gsk-secret"}});
    EXPECT_THAT(error, StartsWith("The key could not be stored securely: "));
    EXPECT_THAT(error, HasSubstr((app.data / "secret.key").string()));
    EXPECT_EQ(stored("post_process_api_keys")["groq"], "");
    (void)flush_settings_store();
    EXPECT_THAT(common::read_file(app.data / "settings_store.json").value_or(""), testing::Not(HasSubstr("gsk-secret")));
}

// Every command that changes settings can answer an error: none of them has a binding that only
// gives a value.
TEST(SettingsCommandsSave, ChangesOfSettingsHaveTheResultOrErrorShape) {
    const std::set<std::string> names = {"set_dictionary_pack_enabled", "change_usage_counts_setting",
                                         "initialize_keysim", "initialize_shortcuts", "preview_cleanup",
                                         "set_review_instant_apply", "set_model_unload_timeout",
                                         "set_cleanup_writing_mode", "unmute_cleanup_rule"};
    std::set<std::string> found;
    ipc::TypeCollection types;
    for (const auto& c : ipc::build_command_registry(types)) {
        if (!names.contains(c.name)) continue;
        found.insert(c.name);
        EXPECT_EQ(c.result, ipc::ResultShape::ResultOrError) << c.name;
    }
    EXPECT_EQ(found, names) << "every listed command is in the table";
}

} // namespace
