// The command driver `vemtra-ipc` as a script or a test runs it: hostile arguments end in a clear
// refusal, never a crash, and every command works on the data folder it is given.
#include "shell/plugins/single_instance.h"
#include "support/child_process.h"
#include "support/paths.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <unistd.h>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct DriverRun {
    int code;
    std::string out, err;
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class IpcDriver : public ::testing::Test {
protected:
    // The driver over `data`, with every other folder of the user's pointing elsewhere.
    DriverRun run(const std::string& command, const std::string& args, test_support::ChildProcess::Limits limits = {}) {
        return finish(*start(command, args, limits));
    }
    std::unique_ptr<test_support::ChildProcess> start(const std::string& command, const std::string& args,
                                                      test_support::ChildProcess::Limits limits = {}) {
        return std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{(test_support::binary_dir() / "vemtra-ipc").string(), "--data-dir", data_.string(),
                                     command, args},
            std::map<std::string, std::optional<std::string>>{
                {"HOME", home_.path().string()},
                {"XDG_DATA_HOME", (home_ / "xdg-data").string()},
                {"XDG_CONFIG_HOME", (home_ / "xdg-config").string()},
                {"HF_HOME", (home_ / "hf").string()},
                {"PULSE_SERVER", "unix:" + (home_ / "no-sound-server").string()},
                {"CORVANE_LOG", "error"},
                {"DISPLAY", std::nullopt}},
            home_.path(), limits);
    }
    static DriverRun finish(test_support::ChildProcess& p) {
        auto code = p.wait(std::chrono::seconds(120));
        return {code.value_or(-2), p.out(), p.err()};
    }

    test_support::TempDir home_;
    fs::path data_ = home_ / "data";
};

// Arguments nested 50,000 deep are refused before anything copies them (a copy recurses).
TEST_F(IpcDriver, DeeplyNestedArgumentsAreRefusedNotACrash) {
    std::string deep = R"({"word":)";
    deep += std::string(50'000, '[') + std::string(50'000, ']') + "}";
    auto r = run("add_custom_dictionary_word", deep);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("vemtra-ipc: the arguments nest too deeply"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The dictionary commands keep their words in the data folder the driver is given, as every other
// command does, not in the user's own data folder.
TEST_F(IpcDriver, DictionaryCommandsUseTheGivenDataFolder) {
    auto added = run("add_custom_dictionary_word", R"({"word":"zyxwv"})");
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    const auto custom = read_text(data_ / "dictionaries" / "custom.txt");
    EXPECT_NE(custom.find("zyxwv"), std::string::npos) << "custom.txt in the given folder: " << custom;
    EXPECT_FALSE(fs::exists(home_ / "xdg-data" / "com.vemtra.app" / "dictionaries"));

    auto listed = run("get_custom_dictionary_words", "{}");
    ASSERT_EQ(listed.code, 0) << listed.out << listed.err;
    EXPECT_EQ(ordered_json::parse(listed.out)["data"], ordered_json::array({"zyxwv"}));
}

// A file-size limit below what the settings file takes: a settings change is answered with the
// save's error instead of the limit's signal ending the driver, no temporary file is left, and the
// stored settings stay as they were.
TEST_F(IpcDriver, AFileSizeLimitFailsTheSaveNotTheDriver) {
    auto made = run("get_app_settings", "{}"); // the data folder and its stores, without a limit
    ASSERT_EQ(made.code, 0) << made.err;
    const auto stored = read_text(data_ / "settings_store.json");
    ASSERT_GT(stored.size(), 7000u);

    auto r = run("change_usage_counts_setting", R"({"enabled":false})", {.file_size = 7000});
    ASSERT_EQ(r.code, 1) << "ended by the signal when -1\n" << r.err;
    EXPECT_EQ(ordered_json::parse(r.out),
              ordered_json::parse(R"({"status":"error","error":"Failed to save settings: Failed to write )" +
                                  (data_ / "settings_store.json").string() + R"(: File too large"})"));
    for (const auto& e : fs::directory_iterator(data_))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    EXPECT_EQ(read_text(data_ / "settings_store.json"), stored);
}

// Beside the program running on the folder (here its single-instance claim, as the program makes
// it at start) the driver refuses, and stores nothing: its save would write the whole settings
// record over the changes the program had made and acknowledged.
TEST_F(IpcDriver, BesideTheProgramOnTheFolderTheDriverRefuses) {
    ASSERT_EQ(run("get_app_settings", "{}").code, 0);
    const auto stored = read_text(data_ / "settings_store.json");
    auto claim = corvane::shell::InstanceChannel::claim(data_ / "instance", {{"vemtra"}, home_.path().string()});
    ASSERT_TRUE(claim) << claim.error();
    ASSERT_EQ(claim->role, corvane::shell::InstanceChannel::Role::Primary);

    auto r = run("change_paste_delay_ms_setting", R"({"ms":123})");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(fmt::format("vemtra-ipc: cannot run a command on the data folder {}: a copy runs on this data "
                                     "folder (process {}); quit the program first",
                                     data_.string(), ::getpid())),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_text(data_ / "settings_store.json"), stored);

    claim->channel.reset();
    EXPECT_EQ(run("change_paste_delay_ms_setting", R"({"ms":123})").code, 0) << "once the program has ended";
}

// A data folder the driver cannot use while no program runs on it is refused with the reason, and
// without telling the user to quit a program that is not there.
TEST_F(IpcDriver, AFolderThatCannotServeIsRefusedWithoutAskingToQuitTheProgram) {
    std::ofstream(data_.string()) << "a file where the data folder should be";
    auto r = run("get_app_settings", "{}");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(fmt::format("vemtra-ipc: cannot run a command on the data folder {}: ", data_.string())),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("quit the program"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// "Launch on startup" through the driver writes the entry that starts the program (the one beside
// the driver) and stores the switch; an entry that cannot be written is the answer, and the switch
// stays off.
TEST_F(IpcDriver, LaunchOnStartupWritesTheEntryOrAnswersWhyNot) {
    const fs::path entry = home_ / "xdg-config" / "autostart" / "com.vemtra.app.desktop";
    auto on = run("change_autostart_setting", R"({"enabled":true})");
    ASSERT_EQ(on.code, 0) << on.out << on.err;
    const auto text = read_text(entry);
    EXPECT_NE(text.find("Exec=\"" + (test_support::binary_dir() / "vemtra").string() + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(ordered_json::parse(read_text(data_ / "settings_store.json"))["settings"]["autostart_enabled"], true);
    auto off = run("change_autostart_setting", R"({"enabled":false})");
    ASSERT_EQ(off.code, 0) << off.out << off.err;
    EXPECT_FALSE(fs::exists(entry));

    // The autostart folder cannot be made: a file stands where it should be.
    ASSERT_TRUE(fs::remove(entry.parent_path())) << "the folder is left empty";
    std::ofstream(entry.parent_path().string()) << "not a folder";
    auto refused = run("change_autostart_setting", R"({"enabled":true})");
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    const auto answer = ordered_json::parse(refused.out);
    EXPECT_EQ(answer["status"], "error") << refused.out;
    EXPECT_NE(answer.value("error", "").find(entry.parent_path().string()), std::string::npos) << refused.out;
    EXPECT_EQ(ordered_json::parse(read_text(data_ / "settings_store.json"))["settings"]["autostart_enabled"], false);
}

// Two drivers on one folder at once take turns: each one's change is in the settings after both,
// none written over by the other's whole record.
TEST_F(IpcDriver, TwoDriversOnOneFolderTakeTurns) {
    ASSERT_EQ(run("get_app_settings", "{}").code, 0);
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        auto limit = start("update_history_limit", fmt::format(R"({{"limit":{}}})", 100 + round));
        auto delay = start("change_paste_delay_ms_setting", fmt::format(R"({{"ms":{}}})", 200 + round));
        const auto first = finish(*limit), second = finish(*delay);
        ASSERT_EQ(first.code, 0) << first.out << first.err;
        ASSERT_EQ(second.code, 0) << second.out << second.err;
        const auto settings = ordered_json::parse(read_text(data_ / "settings_store.json"))["settings"];
        EXPECT_EQ(settings["history_limit"], 100 + round);
        EXPECT_EQ(settings["paste_delay_ms"], 200 + round);
    }
}

} // namespace
