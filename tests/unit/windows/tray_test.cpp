// The tray: the menu model by state and settings, the label table, what each entry does, and the
// icon changes from other threads on the headless desktop.
#include "app/tray_menu.h"
#include "shell/app.h"
#include "support/dictation_rig.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "windows/tray.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace corvane;
using Kind = shell::TrayMenuItem::Kind;
using Level = common::log::Level;

ModelInfo model(std::string id, std::string name, bool downloaded = true) {
    ModelInfo m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.is_downloaded = downloaded;
    return m;
}

// "id" for items, "-" for separators, "[id]" for a submenu.
std::vector<std::string> layout(const shell::TrayMenu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu)
        out.push_back(i.kind == Kind::Separator ? "-" : i.kind == Kind::Submenu ? "[" + i.id + "]" : i.id);
    return out;
}

const shell::TrayMenuItem& item(const shell::TrayMenu& menu, std::string_view id) {
    for (const auto& i : menu)
        if (i.id == id) return i;
    throw std::runtime_error("no entry " + std::string(id));
}

// Messages of exactly this target.
std::vector<std::string> logged(const test_support::LogCapture& logs, Level level, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
        if (r.level == level && r.target == target) out.push_back(r.message);
    return out;
}

TrayMenuInputs inputs(TrayIconState state) {
    TrayMenuInputs in;
    in.state = state;
    in.labels = tray_labels_for("en");
    in.version_text = "Vemtra v0.9.3";
    return in;
}

TEST(tray_menu, LayoutByState) {
    const std::vector<std::string> idle{"version", "-", "copy_last_transcript", "-", "[model_submenu]", "unload_model",
                                        "-",       "settings", "check_updates", "-", "quit"};
    const std::vector<std::string> busy{"version", "-", "cancel", "-", "copy_last_transcript", "-", "settings",
                                        "check_updates", "-", "quit"};
    EXPECT_EQ(layout(build_tray_menu(inputs(TrayIconState::Idle))), idle);
    EXPECT_EQ(layout(build_tray_menu(inputs(TrayIconState::Recording))), busy);
    EXPECT_EQ(layout(build_tray_menu(inputs(TrayIconState::Transcribing))), busy);

    const auto menu = build_tray_menu(inputs(TrayIconState::Idle));
    EXPECT_FALSE(item(menu, "version").enabled);
    EXPECT_EQ(item(menu, "version").text, "Vemtra v0.9.3");
    EXPECT_EQ(item(menu, "settings").accelerator, "Ctrl+,");
    EXPECT_EQ(item(menu, "quit").accelerator, "Ctrl+Q");
    EXPECT_EQ(item(menu, "settings").text, "Settings...");
}

TEST(tray_menu, AWaitingPressIsSaidUnderTheVersion) {
    for (const auto state : {TrayIconState::Idle, TrayIconState::Transcribing}) {
        SCOPED_TRACE(std::string(tray_state_name(state)));
        auto in = inputs(state);
        in.press_waiting = true;
        const auto menu = build_tray_menu(in);
        auto expected = layout(build_tray_menu(inputs(state)));
        expected.insert(expected.begin() + 1, "press_waiting");
        EXPECT_EQ(layout(menu), expected);
        EXPECT_FALSE(item(menu, "press_waiting").enabled);
        EXPECT_EQ(item(menu, "press_waiting").text, "Next dictation starts after this one");
    }
}

TEST(tray_menu, EnabledEntriesFollowSettingsAndTheLoadedModel) {
    struct Row {
        bool updates, loaded;
    };
    for (const auto row : {Row{true, true}, Row{false, false}}) {
        auto in = inputs(TrayIconState::Idle);
        in.update_checks_enabled = row.updates;
        in.model_loaded = row.loaded;
        const auto menu = build_tray_menu(in);
        EXPECT_EQ(item(menu, "check_updates").enabled, row.updates);
        EXPECT_EQ(item(menu, "unload_model").enabled, row.loaded);
    }
}

TEST(tray_menu, ModelSubmenu) {
    struct Row {
        const char* name;
        std::vector<ModelInfo> models;
        std::string selected;
        std::string title;
        std::vector<std::string> items; // texts, "*" marks the check
    };
    const Row rows[] = {
        {"capitals sort first, only downloaded models",
         {model("a", "alpha"), model("z", "Zeta"), model("n", "not here", false), model("b", "beta")},
         "b",
         "beta",
         {"Zeta", "alpha", "*beta"}},
        {"equal names keep the list order", {model("x1", "Same"), model("x2", "Same")}, "x2", "Same", {"Same", "*Same"}},
        {"selection not downloaded", {model("a", "alpha"), model("n", "gone", false)}, "n", "Model", {"alpha"}},
        {"nothing selected", {model("a", "alpha")}, "", "Model", {"alpha"}},
        {"no downloaded model", {}, "a", "Model", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = inputs(TrayIconState::Idle);
        in.models = row.models;
        in.selected_model = row.selected;
        const auto menu = build_tray_menu(in);
        const auto& sub = item(menu, "model_submenu");
        EXPECT_EQ(sub.text, row.title);
        std::vector<std::string> texts;
        for (const auto& c : sub.children) {
            EXPECT_EQ(c.kind, Kind::Check);
            EXPECT_TRUE(c.id.starts_with("model_select:"));
            texts.push_back((c.checked ? "*" : "") + c.text);
        }
        EXPECT_EQ(texts, row.items);
    }
}

TEST(tray_labels, ChosenByCodeThenPrimaryPartThenEnglish) {
    const auto en = tray_labels_for("en");
    EXPECT_EQ(en, (TrayLabels{"Cancel", "Check for Updates...", "Copy Last Transcript", "Model", "Quit", "Settings...",
                              "Unload Model", "Next dictation starts after this one"}));
    struct Row {
        const char* code;
        const char* cancel_of;
    };
    const Row rows[] = {{"de-AT", "de"}, {"de_CH", "de"}, {"pt-BR", "pt"}, {"pt_BR", "pt"}, {"zh-TW", "zh-TW"},
                        {"zh_TW", "zh"}, {"zh-HK", "zh"}, {"zh-Hant", "zh"}, {"DE", "en"},  {"Zh-TW", "en"},
                        {"", "en"},      {"-", "en"},     {"xx", "en"},    {"en-GB", "en"}};
    for (const auto& row : rows) EXPECT_EQ(tray_labels_for(row.code), tray_labels_for(row.cancel_of)) << row.code;
    EXPECT_EQ(tray_labels_for("zh-TW").quit, "結束");
    EXPECT_EQ(tray_labels_for("zh").quit, "退出");
    EXPECT_EQ(tray_labels_for("ja").settings, "設定…");
    EXPECT_EQ(tray_labels_for("ar").settings, "...الإعدادات");
    auto copy = tray_labels_for("fr");
    copy.cancel = "changed";
    EXPECT_EQ(tray_labels_for("fr").cancel, "Annuler") << "lookups hand out copies";
}

// ---- the running application --------------------------------------------------------------------

struct tray_app : ::testing::Test {
    test_support::DictationRig rig;
    shell::TrayMenu menu() { return rig.driver().tray()->menu; }
};

TEST_F(tray_app, CreatedWithTheIdleImageMenuAndTooltip) {
    auto tray = rig.driver().tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->icon.filename(), "tray_idle_colored.png");
    EXPECT_EQ(tray->tooltip, tray_version_text());
    EXPECT_EQ(tray->menu.size(), 11u);
    EXPECT_TRUE(tray->visible);
}

TEST_F(tray_app, IconChangesFromAnotherThreadArriveInOrder) {
    std::thread([&] {
        change_tray_icon(rig.app(), TrayIconState::Recording);
        change_tray_icon(rig.app(), TrayIconState::Transcribing);
    }).join();
    rig.host->settle();
    EXPECT_EQ(rig.tray_icon(), "transcribing.png");
    EXPECT_EQ(menu().size(), 10u);
    change_tray_icon(rig.app(), TrayIconState::Idle);
    rig.host->settle();
    EXPECT_EQ(rig.tray_icon(), "tray_idle_colored.png");
    EXPECT_EQ(menu().size(), 11u);
}

// The desktop's menu is built again only when it changes: a dictation's stop turns the recording
// icon into the transcribing one under the same menu, on the main thread the paste waits for.
TEST_F(tray_app, AStateWithTheSameMenuKeepsTheMenuBuilt) {
    auto menus_set = [&] {
        rig.host->settle();
        return rig.driver().tray()->menus_set;
    };
    change_tray_icon(rig.app(), TrayIconState::Recording);
    const auto recording = menus_set();
    change_tray_icon(rig.app(), TrayIconState::Transcribing);
    EXPECT_EQ(menus_set(), recording);
    EXPECT_EQ(rig.tray_icon(), "transcribing.png");
    change_tray_icon(rig.app(), TrayIconState::Idle);
    EXPECT_EQ(menus_set(), recording + 1);
    EXPECT_EQ(menu().size(), 11u);
}

// While a press waits for the text being delivered, the menu and the tooltip say so, in the
// state the icon shows; once it no longer waits they are as before.
TEST_F(tray_app, AWaitingPressIsShownUntilItNoLongerWaits) {
    change_tray_icon(rig.app(), TrayIconState::Transcribing);
    show_press_waiting_in_tray(rig.app(), true);
    rig.host->settle();
    EXPECT_EQ(menu().size(), 11u);
    EXPECT_EQ(item(menu(), "press_waiting").text, "Next dictation starts after this one");
    EXPECT_NO_THROW(item(menu(), "cancel")) << "the menu of the state the icon shows";
    EXPECT_EQ(rig.driver().tray()->tooltip, tray_version_text() + " · Next dictation starts after this one");
    show_press_waiting_in_tray(rig.app(), false);
    rig.host->settle();
    EXPECT_EQ(menu().size(), 10u);
    EXPECT_EQ(rig.driver().tray()->tooltip, tray_version_text());
}

TEST_F(tray_app, AMissingIconIsLoggedAndTheImageKept) {
    test_support::TempDir resources;
    std::filesystem::create_directories(resources / "resources");
    std::filesystem::copy_file(test_support::source_dir() / "resources/tray_idle_colored.png",
                               resources / "resources/recording.png");
    std::filesystem::create_directories(resources / "resources");
    { std::ofstream(resources / "resources/transcribing.png") << "not a picture"; }
    rig.app().state<AppDirs>()->resource_dir = resources.path();
    test_support::LogCapture logs;
    std::thread([&] {
        change_tray_icon(rig.app(), TrayIconState::Recording);
        change_tray_icon(rig.app(), TrayIconState::Transcribing); // undecodable
        change_tray_icon(rig.app(), TrayIconState::Idle);         // missing
    }).join();
    rig.host->settle();
    EXPECT_EQ(rig.tray_icon(), "recording.png") << "the last image that could be shown stays";
    EXPECT_EQ(rig.driver().refused_icons().size(), 2u);
    EXPECT_EQ(logs.messages(Level::Error, "corvane::windows::tray").size(), 2u);
    EXPECT_EQ(menu().size(), 11u) << "the menu still follows the state";
}

TEST_F(tray_app, VisibilityIsLogged) {
    test_support::LogCapture logs;
    set_tray_visibility(rig.app(), false);
    rig.host->settle();
    EXPECT_FALSE(rig.driver().tray()->visible);
    EXPECT_EQ(logs.messages(Level::Info, "corvane::windows::tray"),
              std::vector<std::string>{"Tray visibility set to: false"});
}

TEST_F(tray_app, LanguageOfOneRebuild) {
    update_tray_menu(rig.app(), TrayIconState::Idle, "de");
    rig.host->settle();
    EXPECT_EQ(item(menu(), "quit").text, "Beenden");
    update_tray_menu(rig.app(), TrayIconState::Idle);
    rig.host->settle();
    EXPECT_EQ(item(menu(), "quit").text, "Quit");
}

TEST_F(tray_app, ModelStateEventsRebuildTheIdleMenuEvenWhileRecording) {
    change_tray_icon(rig.app(), TrayIconState::Recording);
    rig.host->settle();
    ASSERT_EQ(menu().size(), 10u);
    rig.app().emit("model-state-changed", nullptr);
    rig.host->settle();
    EXPECT_EQ(menu().size(), 11u);
    EXPECT_EQ(rig.tray_icon(), "recording.png");
}

TEST_F(tray_app, MenuEvents) {
    test_support::LogCapture logs;
    // Entries without an action, a disabled one, and the unload without a model.
    for (const char* id : {"version", "model_submenu", "nonsense", "unload_model"}) on_tray_menu_event(rig.app(), id);
    EXPECT_EQ(logged(logs, Level::Warn, "corvane::app::tray_menu"), std::vector<std::string>{"No model is currently loaded."});
    // The model already checked starts no switch.
    on_tray_menu_event(rig.app(), "model_select:scripted");
    EXPECT_TRUE(logged(logs, Level::Info, "corvane::app::tray_menu").empty());
    // Cancel from the tray while nothing runs.
    rig.host->on_main([&] { on_tray_menu_event(rig.app(), "cancel"); });
    auto cancel = rig.next_command();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(std::holds_alternative<CoordinatorCommand::Cancel>(cancel->value));
    EXPECT_EQ(logs.messages(Level::Info, "corvane::actions::operation_cancel"),
              (std::vector<std::string>{"Initiating operation cancellation...",
                                        "Operation cancellation completed - returned to idle state"}));
    // A model switch to an empty id fails and rebuilds the menu.
    rig.host->on_main([&] { on_tray_menu_event(rig.app(), "model_select:"); });
    ASSERT_TRUE(test_support::wait_until([&] { return !logged(logs, Level::Error, "corvane::app::tray_menu").empty(); }));
    EXPECT_TRUE(logged(logs, Level::Error, "corvane::app::tray_menu")[0].starts_with("Failed to switch model via tray: "));
    // Quit ends the application.
    rig.host->on_main([&] { on_tray_menu_event(rig.app(), "quit"); });
    EXPECT_EQ(rig.host->wait_for_exit(), 0);
}

TEST_F(tray_app, CheckForUpdatesOnlyWhenEnabled) {
    rig.change_settings([](AppSettings& s) { s.update_checks_enabled = false; });
    int heard = 0;
    rig.app().listen("check-for-updates", [&](const common::ojson&) { ++heard; });
    rig.host->on_main([&] { on_tray_menu_event(rig.app(), "check_updates"); });
    EXPECT_EQ(heard, 0);
    rig.change_settings([](AppSettings& s) { s.update_checks_enabled = true; });
    rig.host->on_main([&] { on_tray_menu_event(rig.app(), "check_updates"); });
    EXPECT_EQ(heard, 1);
}

TEST(tray_copy, LastTranscriptFromTheHistory) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> rows; // text, post-processed, oldest first
        std::optional<std::string> clipboard;
        Level level;
        const char* message;
    };
    const Row rows[] = {
        {"no rows", {}, "before", Level::Warn, "No completed transcription history entries available for tray copy."},
        {"only failed rows", {{"", std::nullopt}}, "before", Level::Warn,
         "No completed transcription history entries available for tray copy."},
        {"blank post-processed text", {{"spoken", std::string("   ")}}, "before", Level::Warn,
         "Last completed transcription is empty; skipping tray copy."},
        {"post-processed text wins", {{"spoken", std::string("polished")}}, "polished",
         Level::Info, "Copied last transcript to clipboard via tray."},
        {"blanks are kept", {{"  padded text ", std::nullopt}}, "  padded text ", Level::Info,
         "Copied last transcript to clipboard via tray."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::DictationRig fresh;
        fresh.desktop->set_clipboard_text("before");
        for (const auto& [text, processed] : row.rows) ASSERT_TRUE(fresh.history->save_entry("x.wav", text, false, processed, std::nullopt));
        test_support::LogCapture logs;
        fresh.host->on_main([&] { on_tray_menu_event(fresh.app(), "copy_last_transcript"); });
        EXPECT_EQ(fresh.desktop->clipboard_text(), row.clipboard);
        EXPECT_EQ(logs.messages(row.level, "corvane::app::tray_menu"), std::vector<std::string>{row.message});
    }
}

} // namespace
