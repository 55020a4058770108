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
#include "support/slow_disk.h"
#include "support/wait.h"
#include "support/write_failures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// camelCase key of a snake_case argument name ("provider_id" -> "providerId").
std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (char ch : snake) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch);
        upper = false;
    }
    return out;
}

// A value of the type, made up: `other` picks the other value of each switch and enumeration and
// other numbers and texts, so that one of two calls changes what the command names.
ojson made_up(const ipc::TypeExpr& t, const ipc::TypeCollection& types, bool other) {
    using Kind = ipc::TypeExpr::Kind;
    switch (t.kind) {
    case Kind::Primitive:
        if (t.name == "bool") return !other;
        if (t.name == "string") return other ? "y" : "x";
        if (t.name == "f32" || t.name == "f64") return other ? 0.25 : 0.75;
        return other ? 3 : 7;
    case Kind::List: return ojson::array({made_up(t.items[0], types, other)});
    case Kind::Map: return ojson::object();
    case Kind::Nullable: return made_up(t.items[0], types, other);
    case Kind::Tuple: return nullptr;
    case Kind::Ref:
        for (const auto& named : types.types()) {
            if (named.name != t.name) continue;
            if (named.shape == ipc::NamedType::Shape::Enum && !named.variants.empty())
                return named.variants[other ? 0 : std::min<std::size_t>(1, named.variants.size() - 1)];
            if (named.shape != ipc::NamedType::Shape::Struct) return nullptr;
            ojson record = ojson::object();
            for (const auto& f : named.fields) record[f.name] = made_up(f.type, types, other);
            return record;
        }
        return nullptr;
    }
    return nullptr;
}

ojson made_up_arguments(const ipc::CommandDescription& c, const ipc::TypeCollection& types, bool other) {
    ojson args = ojson::object();
    for (const auto& a : c.args) args[camel_case(a.name)] = made_up(a.type, types, other);
    return args;
}

// Every command of the table, called twice (with made-up arguments, or chosen ones where made-up
// ones change nothing), first while no settings write can succeed: none may keep a change in the
// settings that the disk refused (a delayed write), and each call that changes the settings when
// the disk takes the change must have answered the refused write with an error. A command added to
// the table is called here too.
TEST(SettingsCommandsSave, NoCommandKeepsOrAnswersAsSavedAChangeTheDiskRefused) {
    const std::map<std::string, std::vector<ojson>> chosen = {
        {"set_active_model", {{{"modelId", "mine"}}}},
        {"set_post_process_provider", {{{"providerId", "groq"}}}},
        {"change_post_process_api_key_setting", {{{"providerId", "groq"}, {"apiKey", "gsk-made-up"}}}},
        {"change_post_process_model_setting", {{{"providerId", "groq"}, {"model", "m"}}}},
        {"change_post_process_base_url_setting", {{{"providerId", "custom"}, {"baseUrl", "http://127.0.0.1:9/v1"}}}},
        {"set_dictionary_pack_enabled", {{{"id", "medical"}, {"enabled", true}}}},
        {"change_field_commands_setting", {{{"next", {"jump ahead"}}, {"previous", {"jump back"}}}}},
        {"set_cleanup_writing_mode", {{{"mode", "clinical_note"}}}},
        {"mute_cleanup_rule", {{{"rule", "Spaces"}}}},
        {"set_model_unload_timeout", {{{"timeout", "min10"}}}},
        {"change_keyboard_implementation_setting", {{{"implementation", "shell"}}}},
        {"change_sound_theme_setting", {{{"theme", "pop"}}}},
        {"change_app_language_setting", {{{"language", "de"}}}},
    };
    // Not called here: they reach the network or wait for the user.
    const std::set<std::string> not_called = {"download_model", "download_default_model", "download_llm_model",
                                              "fetch_post_process_models", "trigger_update_check",
                                              "pick_phrase_import_file", "start_tovix_keys_recording"};
    test_support::CommandApp app;
    // A model of the user's own in the models folder, and no model chosen yet after onboarding:
    // choosing it and the selection after a rescan are settings changes too.
    std::filesystem::create_directories(app.data / "models");
    std::ofstream(app.data / "models" / "mine.bin") << "weights";
    ASSERT_EQ(app.error_of("rescan_local_models"), "");
    ASSERT_TRUE(save_settings([](AppSettings& s) {
        s.selected_model.clear();
        s.onboarding_completed = true;
        s.model_unload_timeout = ModelUnloadTimeout::Immediately;
    }));
    ipc::TypeCollection types;
    const auto commands = ipc::build_command_registry(types);
    std::set<std::string> changers;
    test_support::LogCapture logs;
    for (const auto& c : commands) {
        if (not_called.contains(c.name)) continue;
        SCOPED_TRACE(c.name);
        const std::vector<ojson> calls = chosen.contains(c.name)
                                             ? chosen.at(c.name)
                                             : std::vector<ojson>{made_up_arguments(c, types, false),
                                                                  made_up_arguments(c, types, true)};
        for (const auto& args : calls) {
            SCOPED_TRACE(args.dump());
            const AppSettings before = get_settings();
            std::string refused;
            {
                test_support::FileSizeLimit limit(1000); // far below what the settings file takes
                refused = app.error_of(c.name, args);
            }
            EXPECT_TRUE(get_settings() == before) << "the settings keep a change the disk refused";
            ASSERT_TRUE(save_settings([&](AppSettings& s) { s = before; }));
            (void)app.call(c.name, args);
            if (get_settings() == before) continue;
            changers.insert(c.name);
            EXPECT_NE(refused, "") << "a change the disk refused was answered as saved";
            ASSERT_TRUE(save_settings([&](AppSettings& s) { s = before; }));
        }
    }
    // The sweep reaches the commands of every page that saves settings.
    for (const char* name : {"set_active_model", "rescan_local_models", "change_ptt_setting", "change_overlay_style_setting", "set_log_level",
                             "update_custom_words", "set_post_process_provider", "change_usage_counts_setting",
                             "set_dictionary_pack_enabled", "change_field_commands_setting", "set_cleanup_writing_mode",
                             "update_history_limit", "change_keyboard_implementation_setting",
                             "change_typed_expander_setting", "set_selected_microphone"})
        EXPECT_TRUE(changers.contains(name)) << name << " changed no setting here";
}

// A settings change waits for the disk off the main thread: while the sync of its file is held, the
// main thread runs what is posted to it (the window, the tray, a dictation's steps), and changes
// made meanwhile wait for the first; each is answered once the file holds it, in the order made.
TEST(SettingsCommandsSave, AChangeWaitsForTheDiskOffTheMainThreadAndInOrder) {
    auto disk = std::make_shared<test_support::SlowDisk>();
    test_support::CommandApp::Options options;
    options.settings_files = disk;
    test_support::CommandApp app(options);
    auto& page = app.host().driver();
    disk->hold(true);
    auto first = page.invoke("main", "change_paste_delay_ms_setting", {{"ms", 11}});
    ASSERT_TRUE(test_support::wait_until([&] { return disk->waiting() == 1; }));
    auto posted = std::make_shared<std::promise<void>>();
    app.app().post([posted] { posted->set_value(); });
    const bool main_ran = posted->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::vector<std::future<ojson>> later;
    for (int ms = 12; ms <= 20; ++ms) later.push_back(page.invoke("main", "change_paste_delay_ms_setting", {{"ms", ms}}));
    const bool first_waits = first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
    disk->hold(false);
    EXPECT_TRUE(main_ran) << "the main thread waited for the disk";
    EXPECT_TRUE(first_waits) << "answered before the file held the change";
    EXPECT_EQ(first.get().value("status", ""), "ok");
    for (auto& answer : later) EXPECT_EQ(answer.get().value("status", ""), "ok");
    EXPECT_EQ(get_settings().paste_delay_ms, 20u) << "the last change stands";
    const auto text = common::read_file(app.data / "settings_store.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text)["settings"]["paste_delay_ms"], 20);
}

// The page's initialize_shortcuts saves the settings off the main thread: a change that waits to be
// written (the default bindings a start added) is held by a slow disk, and the main thread runs what
// is posted to it meanwhile; the answer comes once the file holds the change.
TEST(SettingsCommandsSave, TheShortcutsStartSavesOffTheMainThread) {
    auto disk = std::make_shared<test_support::SlowDisk>();
    test_support::CommandApp app({.settings_files = disk});
    disk->hold(true);
    ASSERT_TRUE(update_settings([](AppSettings& s) { s.paste_delay_ms = 77; })); // saved later, or now by a flush
    auto answer = app.host().driver().invoke("main", "initialize_shortcuts", ojson::object());
    ASSERT_TRUE(test_support::wait_until([&] { return disk->waiting() == 1; }));
    auto posted = std::make_shared<std::promise<void>>();
    app.app().post([posted] { posted->set_value(); });
    const bool main_ran = posted->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    disk->hold(false);
    EXPECT_TRUE(main_ran) << "the main thread waited for the disk";
    EXPECT_EQ(answer.get().value("status", ""), "ok");
    const auto text = common::read_file(app.data / "settings_store.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text)["settings"]["paste_delay_ms"], 77);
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
