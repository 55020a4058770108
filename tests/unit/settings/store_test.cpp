#include "settings_test_util.h"

#include "common/fatal.h"
#include "common/files.h"
#include "support/log_capture.h"
#include "support/slow_disk.h"
#include "support/wait.h"
#include "support/write_failures.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using common::log::Level;

namespace {

constexpr std::string_view kTarget = "corvane::settings";

// A store on a temporary folder with a fake clock and its own key file.
struct StoreFixture {
    test_support::TempDir dir;
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();

    fs::path file() const { return dir / "settings_store.json"; }
    SettingsStoreOptions options() const { return {clock, 100ms, dir / "keys" / "settings.key"}; }
    std::unique_ptr<SettingsStore> open() const { return std::make_unique<SettingsStore>(file(), options()); }
    void put(std::string_view text) const { ASSERT_TRUE(common::write_file_atomic(file(), text, 0600)); }
    nlohmann::json on_disk() const { return nlohmann::json::parse(*common::read_file(file())); }
    // Lets the delayed save run and waits for it.
    void settle(SettingsStore& store) const {
        clock->advance(100ms);
        store.wait_idle();
    }
    // A fresh store on the same file reads `expected` and has nothing to save.
    void expect_up_to_date(const AppSettings& expected) const {
        auto store = open();
        EXPECT_EQ(store->get_settings(), expected);
        store->flush();
        EXPECT_EQ(store->saves_completed(), 0u);
    }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("settings_store.json.unreadable-")) out.push_back(e.path());
        return out;
    }
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(SettingsStore, FirstRunStoresDefaultsInOneSave) {
    StoreFixture f;
    auto store = f.open();
    AppSettings s = store->get_settings();
    EXPECT_EQ(s, default_app_settings());
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_EQ(store->saves_completed(), 0u);
    f.settle(*store);
    EXPECT_EQ(store->saves_completed(), 1u);
    auto disk = f.on_disk();
    ASSERT_EQ(disk.size(), 1u);
    ASSERT_TRUE(disk.contains("settings"));
    EXPECT_EQ(disk["settings"].size(), 77u);
    EXPECT_EQ(mode_of(f.file()), 0600u);
    // The layout: two spaces per level, one member per line.
    EXPECT_TRUE(common::read_file(f.file())->starts_with("{\n  \"settings\": {\n    \"always_on_microphone\": false,"));

    // Reading an up-to-date store sets nothing.
    EXPECT_EQ(store->get_settings(), s);
    f.expect_up_to_date(s);
}

TEST(SettingsStore, BurstOfWritesGivesOneSave) {
    StoreFixture f;
    auto store = f.open();
    for (int i = 0; i < 10; ++i) {
        AppSettings s = default_app_settings();
        s.history_limit = std::uint64_t(i);
        store->write_settings(s);
        EXPECT_EQ(store->get_settings().history_limit, std::uint64_t(i)); // before any save
        f.clock->advance(5ms);
    }
    EXPECT_EQ(store->saves_completed(), 0u);
    f.clock->advance(50ms); // 95 ms after the last write
    EXPECT_EQ(store->saves_completed(), 0u);
    f.settle(*store);
    EXPECT_EQ(store->saves_completed(), 1u);
    EXPECT_EQ(f.on_disk()["settings"]["history_limit"], 9);
}

TEST(SettingsStore, InvalidUtf8DoesNotStopSaving) {
    StoreFixture f;
    auto store = f.open();
    store->update_settings([](AppSettings& s) { s.selected_microphone = "Mic \xff"; });
    f.settle(*store);
    EXPECT_EQ(f.on_disk()["settings"]["selected_microphone"], "Mic \xef\xbf\xbd");
    store->update_settings([](AppSettings& s) { s.history_limit = 9; });
    f.settle(*store);
    EXPECT_EQ(store->saves_completed(), 2u);
}

TEST(SettingsStore, PendingChangesAreSavedAtClose) {
    StoreFixture f;
    {
        auto store = f.open();
        store->update_settings([](AppSettings& s) { s.selected_language = "de"; });
    }
    EXPECT_EQ(f.on_disk()["settings"]["selected_language"], "de");
}

// 100,000 nested arrays (200 KB): reading or writing such a store once ended every start.
std::string deeply_nested(std::string_view key) {
    return fmt::format("{{\"{}\":{}{}}}", key, std::string(100'000, '['), std::string(100'000, ']'));
}

TEST(SettingsStore, UnreadableStoresAreKeptAside) {
    struct Case {
        const char* name;
        std::string text;
        bool file_level; // the file itself does not read (moved aside whole)
    } cases[] = {
        {"not JSON", "{\"settings\": {\"push_to_talk\": tr", true},
        {"not an object", "[1, 2]", true},
        {"invalid UTF-8", "{\"settings\": \"\xff\"}", true},
        {"settings is a text", R"({"settings": "hello", "other": 1})", false},
        {"unknown spelling", R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": false, "paste_method": "Direct"}, "other": 1})", false},
        {"missing required member", R"({"other": 1, "settings": {"push_to_talk": true}})", false},
        {"settings nested too deeply", deeply_nested("settings"), true},
        {"another member nested too deeply", deeply_nested("other"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.put(c.text);
        test_support::LogCapture logs;
        auto store = f.open();
        EXPECT_EQ(store->get_settings(), default_app_settings());
        // A value that does not read is copied by the store's writer, just before the defaults
        // replace it: until then the file holds it as it was.
        if (!c.file_level) {
            EXPECT_EQ(*common::read_file(f.file()), c.text);
            EXPECT_EQ(f.backups(), std::vector<fs::path>{}) << "the reader kept the copy";
        }
        f.settle(*store);
        auto backups = f.backups();
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(mode_of(backups[0]), 0600u);
        auto kept = *common::read_file(backups[0]);
        if (c.file_level) EXPECT_EQ(kept, c.text);
        else EXPECT_EQ(nlohmann::json::parse(kept), nlohmann::json::parse(c.text));
        EXPECT_EQ(logs.messages(Level::Warn, kTarget).size(), 1u);
        // Later reads and saves do not keep more copies; the defaults reach the file.
        store->get_settings();
        store->update_settings([](AppSettings& s) { s.history_limit = 3; });
        f.settle(*store);
        EXPECT_EQ(f.backups().size(), 1u);
        EXPECT_EQ(f.on_disk()["settings"]["paste_method"], "direct");
        if (!c.file_level) {
            EXPECT_EQ(f.on_disk()["other"], 1) << "other members of the store are kept";
        }
    }
}

// The real disk, except that no copy of an unreadable store can be kept beside it.
class NoRoomForACopy final : public common::FileLayer {
public:
    common::Result<int> open(const fs::path& path, int flags, unsigned mode) override {
        if (path.filename().string().find(".unreadable-") != std::string::npos) return common::err("No space left on device");
        return FileLayer::open(path, flags, mode);
    }
};

// A settings value that does not read is kept as it is while no copy of it can be kept: the
// defaults the program uses meanwhile, and the changes made to them, never replace it.
TEST(SettingsStore, AnUnreadableValueStaysWhileNoCopyCanBeKept) {
    StoreFixture f;
    const std::string damaged = R"({"settings": "hello", "other": 1})";
    f.put(damaged);
    SettingsStoreOptions options = f.options();
    options.files = std::make_shared<NoRoomForACopy>();
    test_support::LogCapture logs;
    {
        SettingsStore store(f.file(), options);
        EXPECT_EQ(store.load_or_create_app_settings(), default_app_settings());
        store.update_settings([](AppSettings& s) { s.history_limit = 3; });
        f.settle(store);
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(store.get_settings().history_limit, 3u);
    }
    EXPECT_EQ(*common::read_file(f.file()), damaged);
    EXPECT_EQ(f.backups(), std::vector<fs::path>{});
    const auto errors = logs.messages(Level::Error, kTarget);
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].starts_with("Failed to save settings: The stored settings cannot be read (invalid type: string "
                                      "\"hello\", expected struct AppSettings) and no copy of them could be kept, so they "
                                      "are left as they are: Failed to write " +
                                      f.file().string() + ".unreadable-"))
        << errors[0];
    EXPECT_TRUE(errors[0].ends_with(": No space left on device")) << errors[0];
    // Once a copy can be kept, it is, and the defaults replace the value.
    auto store = f.open();
    EXPECT_EQ(store->get_settings(), default_app_settings());
    f.settle(*store);
    ASSERT_EQ(f.backups().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(*common::read_file(f.backups()[0])), nlohmann::json::parse(damaged));
    EXPECT_EQ(f.on_disk()["settings"]["paste_method"], "direct");
}

TEST(SettingsStore, LoadOrCreateAddsMissingBindingsOnly) {
    StoreFixture f;
    {
        AppSettings stored = default_app_settings();
        stored.bindings.erase("cancel");
        stored.bindings["transcribe"].current_binding = "alt+x";
        bindings_map_insert(stored.bindings, "mine", {"mine", "Mine", "", "ctrl+m", "ctrl+m"});
        auto store = f.open();
        store->write_settings(stored);
    }
    {
        test_support::LogCapture logs;
        auto store = f.open();
        EXPECT_FALSE(store->get_settings().bindings.contains("cancel"));
        store->flush();
        EXPECT_EQ(store->saves_completed(), 0u) << "get_settings adds no binding and stores nothing";
        AppSettings s = store->load_or_create_app_settings();
        EXPECT_TRUE(s.bindings.contains("cancel"));
        EXPECT_EQ(s.bindings.at("transcribe").current_binding, "alt+x");
        EXPECT_TRUE(s.bindings.contains("mine"));
        EXPECT_EQ(s.bindings.size(), 9u);
        EXPECT_EQ(logs.messages(Level::Debug, kTarget),
                  (std::vector<std::string>{"Found existing settings (8 bindings, schema v2)", "Adding missing binding: cancel",
                                            "Settings updated with defaults/migrations"}));
        EXPECT_EQ(store->get_settings(), s);
        logs.clear();
        store->load_or_create_app_settings();
        EXPECT_EQ(logs.messages(Level::Debug, kTarget),
                  std::vector<std::string>{"Found existing settings (9 bindings, schema v2)"});
    }
    EXPECT_TRUE(f.on_disk()["settings"]["bindings"].contains("cancel"));
}

TEST(SettingsStore, LoadOrCreateWarnsAboutUnreadableSettings) {
    StoreFixture f;
    f.put(R"({"settings": "hello"})");
    test_support::LogCapture logs;
    auto store = f.open();
    EXPECT_EQ(store->load_or_create_app_settings(), default_app_settings());
    f.settle(*store); // the second warning comes with the copy
    auto warnings = logs.messages(Level::Warn, kTarget);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Failed to parse settings: invalid type: string \"hello\", expected struct AppSettings");
}

TEST(SettingsStore, MigratesAnOlderStoreOnce) {
    StoreFixture f;
    f.put(R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": false, "selected_model": "m",
              "transcribe_gpu_device": 1, "overlay_position": "none", "post_process_api_keys": {"openai": "sk-plain"}}})");
    auto store = f.open();
    AppSettings s = store->get_settings();
    EXPECT_TRUE(s.onboarding_completed);
    EXPECT_EQ(s.overlay_style, OverlayStyle::None);
    EXPECT_EQ(s.post_process_providers.size(), 8u);
    EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk-plain");
    f.settle(*store);
    EXPECT_EQ(store->saves_completed(), 1u);
    const std::string text = *common::read_file(f.file());
    EXPECT_EQ(text.find("sk-plain"), std::string::npos) << "a plain key of an older store is stored protected";
    EXPECT_EQ(f.on_disk()["settings"]["overlay_position"], "bottom");

    f.expect_up_to_date(s);
}

TEST(SettingsStore, ApiKeysNeedTheUsersKeyFile) {
    StoreFixture f;
    {
        auto store = f.open();
        store->update_settings([](AppSettings& s) {
            s.post_process_api_keys["groq"] = "gsk-secret";
            s.custom_words = {"kept"};
        });
    }
    EXPECT_EQ(mode_of(f.dir / "keys" / "settings.key"), 0600u);
    EXPECT_EQ(mode_of(f.dir / "keys"), 0700u);
    EXPECT_EQ(common::read_file(f.file())->find("gsk-secret"), std::string::npos);
    EXPECT_EQ(f.open()->get_settings().post_process_api_keys.at("groq"), "gsk-secret");

    // Another user's (or machine's) key: the key reads as empty, the rest of the settings stay.
    SettingsStoreOptions other = f.options();
    other.key_file = f.dir / "other" / "settings.key";
    const auto sealed = f.on_disk()["settings"]["post_process_api_keys"]["groq"];
    {
        test_support::LogCapture logs;
        SettingsStore store(f.file(), other);
        AppSettings s = store.get_settings();
        EXPECT_EQ(s.post_process_api_keys.at("groq"), "");
        EXPECT_EQ(s.custom_words, std::vector<std::string>{"kept"});
        auto warnings = logs.messages(Level::Warn, kTarget);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("The stored API key of provider 'groq' cannot be read on this machine"))
            << warnings[0];
        // Saving other changes there writes the key back as it was stored...
        store.update_settings([](AppSettings& s) { s.custom_words = {"changed elsewhere"}; });
        store.flush();
        EXPECT_EQ(f.on_disk()["settings"]["post_process_api_keys"]["groq"], sealed);
    }
    // ...so that it still opens where it came from.
    EXPECT_EQ(f.open()->get_settings().post_process_api_keys.at("groq"), "gsk-secret");
    // A new key set there replaces it.
    SettingsStore store(f.file(), other);
    store.update_settings([](AppSettings& s) { s.post_process_api_keys["groq"] = "gsk-new"; });
    EXPECT_EQ(store.get_settings().post_process_api_keys.at("groq"), "gsk-new");
    store.flush();
    EXPECT_NE(f.on_disk()["settings"]["post_process_api_keys"]["groq"], sealed);
}

// An API key that an older version stored in the clear, in a store that the start changes (it
// adds the bindings newer versions have) before any key file exists: the start's reader makes no
// key file; the store's writer makes it and writes the key protected. Where the key file cannot be
// made, the file keeps what it held, the key in it as it was.
TEST(SettingsStore, TheWriterProtectsTheKeysAnOlderVersionStoredInTheClear) {
    struct Case {
        const char* name;
        bool key_file_can_be_made;
    } cases[] = {{"key file made", true}, {"no key file can be made", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.put(R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": false, "onboarding_completed": true,
                  "post_process_api_keys": {"openai": "sk-older-plain"}}})");
        const std::string before = *common::read_file(f.file());
        SettingsStoreOptions options = f.options();
        if (!c.key_file_can_be_made) {
            std::ofstream(f.dir / "blocked") << "not a folder";
            options.key_file = f.dir / "blocked" / "keys" / "settings.key";
        }
        test_support::LogCapture logs;
        SettingsStore store(f.file(), options);
        AppSettings s = store.load_or_create_app_settings();
        EXPECT_TRUE(s.bindings.contains("cancel"));
        EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk-older-plain");
        EXPECT_FALSE(fs::exists(options.key_file)) << "the start made the key file";
        EXPECT_EQ(*common::read_file(f.file()), before);
        f.settle(store);
        EXPECT_EQ(store.get_settings().post_process_api_keys.at("openai"), "sk-older-plain");
        if (c.key_file_can_be_made) {
            EXPECT_EQ(mode_of(options.key_file), 0600u);
            EXPECT_EQ(store.saves_completed(), 1u);
            EXPECT_EQ(common::read_file(f.file())->find("sk-older-plain"), std::string::npos);
            EXPECT_TRUE(f.on_disk()["settings"]["bindings"].contains("cancel"));
            EXPECT_EQ(f.open()->get_settings().post_process_api_keys.at("openai"), "sk-older-plain");
        } else {
            EXPECT_EQ(store.saves_completed(), 0u);
            EXPECT_EQ(*common::read_file(f.file()), before);
            const auto errors = logs.messages(Level::Error, kTarget);
            ASSERT_FALSE(errors.empty());
            EXPECT_TRUE(errors[0].starts_with("Failed to save settings: The key could not be stored securely: Failed to create " +
                                              (f.dir / "blocked" / "keys").string()))
                << errors[0];
        }
    }
}

// The names in the store's folder other than the store file and `except`.
std::vector<std::string> strays(const fs::path& dir, const fs::path& except = {}) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "settings_store.json" && e.path() != except) out.push_back(e.path().filename().string());
    return out;
}

// What a command's save meets on a user's machine. It runs in a child process: the disk is a tmpfs
// mounted there, and the file-size limit is the child's own.
struct WriteFailure {
    const char* name;
    const char* os_text;
    bool mounts;
    // Makes writes into `dir` fail; answers a file it made there that is not the store's.
    std::function<fs::path(const fs::path& dir)> break_writes;
};

// Saves a change where writes fail and reports on standard error what the store then holds.
[[noreturn]] void save_where_writes_fail(const WriteFailure& failure, const fs::path& dir) {
    common::fail_writes_past_file_size_limit();
    if (failure.mounts) test_support::mount_private_tmpfs(dir, 1 << 20);
    SettingsStoreOptions options{std::make_shared<common::FakeClock>(), 100ms, dir.parent_path() / "keys" / "settings.key"};
    {
        SettingsStore store(dir / "settings_store.json", options);
        if (auto first = store.save_settings([](AppSettings& s) { s.history_limit = 7; }); !first)
            std::fprintf(stderr, "the first save failed: %s\n", first.error().c_str());
        const fs::path made = failure.break_writes(dir);
        auto refused = store.save_settings([](AppSettings& s) { s.history_limit = 9; });
        std::fprintf(stderr, "answer: %s\nheld: %llu\n", refused ? "ok" : refused.error().c_str(),
                     static_cast<unsigned long long>(store.get_settings().history_limit));
        for (const auto& stray : strays(dir, made)) std::fprintf(stderr, "left behind: %s\n", stray.c_str());
    }
    SettingsStore again(dir / "settings_store.json", options);
    std::fprintf(stderr, "next start: %llu\n", static_cast<unsigned long long>(again.get_settings().history_limit));
    std::fflush(stderr);
    std::_Exit(0);
}

// A command's change that cannot be written (full disk, read-only folder, file-size limit) is
// answered with the write's error, the store keeps the record it had, so that what the program
// shows is what the next start reads, and no temporary file is left behind.
TEST(SettingsStoreDeathTest, ASaveThatCannotBeWrittenIsAnsweredAndForgotten) {
    const WriteFailure failures[] = {
        {"full disk", "No space left on device", true, [](const fs::path& dir) { return test_support::fill_file_system(dir); }},
        {"read-only folder", "Read-only file system", true,
         [](const fs::path& dir) {
             test_support::remount_read_only(dir);
             return fs::path();
         }},
        {"file-size limit", "File too large", false,
         [](const fs::path&) {
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 1000;
             ::setrlimit(RLIMIT_FSIZE, &limit);
             return fs::path();
         }},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::string> not_run;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        if (failure.mounts && !test_support::can_mount_private_tmpfs()) {
            not_run.push_back(failure.name);
            continue;
        }
        test_support::TempDir dir;
        fs::create_directories(dir / "data");
        EXPECT_EXIT(save_where_writes_fail(failure, dir / "data"), testing::ExitedWithCode(0),
                    // The child makes a temporary folder of its own (it runs the test again).
                    fmt::format("answer: Failed to save settings: Failed to write [^ ]*/data/settings_store.json: "
                                "{}\nheld: 7\nnext start: 7\n",
                                failure.os_text));
    }
    if (!not_run.empty()) GTEST_SKIP() << "not run, they mount a tmpfs (needs root): " << fmt::format("{}", fmt::join(not_run, ", "));
}

// A command that stores what is stored already writes nothing (a page may send the same value
// again and again); while other changes wait for their save, it writes them with its own.
TEST(SettingsStore, ASaveThatChangesNothingWritesNothing) {
    StoreFixture f;
    auto store = f.open();
    ASSERT_TRUE(store->save_settings([](AppSettings& s) { s.history_limit = 7; }));
    EXPECT_EQ(store->saves_completed(), 1u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->save_settings([](AppSettings& s) { s.history_limit = 7; }));
    EXPECT_EQ(store->saves_completed(), 1u);
    ASSERT_TRUE(store->write_settings(store->get_settings()));
    ASSERT_TRUE(store->save_settings([](AppSettings& s) { s.history_limit = 7; }));
    EXPECT_EQ(store->saves_completed(), 2u) << "the pending change was written";
}

// A record larger than a start reads back (64 MiB) is refused by every way of storing it, before
// anything is written: saving it would reset every setting at the next start.
TEST(SettingsStore, ARecordLargerThanAStartReadsIsRefused) {
    StoreFixture f;
    auto store = f.open();
    ASSERT_TRUE(store->save_settings([](AppSettings& s) { s.history_limit = 7; }));
    const std::string before = *common::read_file(f.file());
    auto huge = [](AppSettings& s) { s.custom_words.assign(65, std::string(1 << 20, 'w')); };
    test_support::LogCapture logs;

    auto saved = store->save_settings(huge);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("The settings are too large to save: ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(" bytes, more than the 67108864 bytes a start reads back")) << saved.error();
    EXPECT_FALSE(store->update_settings(huge));
    AppSettings s = store->get_settings();
    huge(s);
    EXPECT_FALSE(store->write_settings(s));

    EXPECT_EQ(store->get_settings().custom_words, std::vector<std::string>{});
    EXPECT_EQ(store->get_settings().history_limit, 7u);
    f.settle(*store);
    EXPECT_EQ(*common::read_file(f.file()), before);
    EXPECT_EQ(strays(f.dir.path(), f.dir / "keys"), std::vector<std::string>{});
}

// An API key that cannot be protected (its key file cannot be made) is refused: it is never stored
// in the clear, nor dropped silently, and the key stored before stays as it was.
TEST(SettingsStore, AnApiKeyThatCannotBeProtectedIsRefused) {
    StoreFixture f;
    {
        auto store = f.open();
        ASSERT_TRUE(store->save_settings([](AppSettings& s) { s.post_process_api_keys["groq"] = "gsk-old"; }));
    }
    const auto sealed = f.on_disk()["settings"]["post_process_api_keys"]["groq"];
    // The key file's folder cannot be made: a file stands where it would go.
    std::ofstream(f.dir / "blocked") << "not a folder";
    SettingsStoreOptions options = f.options();
    options.key_file = f.dir / "blocked" / "keys" / "settings.key";
    test_support::LogCapture logs;
    SettingsStore store(f.file(), options);
    auto saved = store.save_settings([](AppSettings& s) { s.post_process_api_keys["groq"] = "gsk-new"; });
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("The key could not be stored securely: Failed to create " +
                                          (f.dir / "blocked" / "keys").string()))
        << saved.error();
    EXPECT_EQ(store.get_settings().post_process_api_keys.at("groq"), "") << "the old key, unreadable here";
    EXPECT_FALSE(store.update_settings([](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-new"; }));
    store.flush();
    const std::string text = *common::read_file(f.file());
    EXPECT_EQ(text.find("gsk-new"), std::string::npos);
    EXPECT_EQ(text.find("sk-new"), std::string::npos);
    EXPECT_EQ(f.on_disk()["settings"]["post_process_api_keys"]["groq"], sealed);
    EXPECT_EQ(f.open()->get_settings().post_process_api_keys.at("groq"), "gsk-old") << "it still opens where it came from";
}

// A save on a slow disk holds up no reader: while its file write waits for the disk, get_settings
// answers at once, with the record from before the save (the one the file still holds), and with
// the new record once the file holds it. A second save waits for the first and its record is the
// one that stands.
TEST(SettingsStore, ReadersDoNotWaitForASaveOnASlowDisk) {
    StoreFixture f;
    auto disk = std::make_shared<test_support::SlowDisk>();
    SettingsStoreOptions options = f.options();
    options.files = disk;
    SettingsStore store(f.file(), options);
    ASSERT_TRUE(store.save_settings([](AppSettings& s) { s.history_limit = 7; }));

    disk->hold(true);
    auto first = std::async(std::launch::async, [&] { return store.save_settings([](AppSettings& s) { s.history_limit = 9; }); });
    ASSERT_TRUE(test_support::wait_until([&] { return disk->waiting() == 1; }));
    auto second = std::async(std::launch::async, [&] { return store.save_settings([](AppSettings& s) { s.history_limit = 11; }); });
    auto reading = std::async(std::launch::async, [&] { return store.get_settings().history_limit; });
    const bool answered =
        test_support::wait_until([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    disk->hold(false);
    ASSERT_TRUE(answered) << "get_settings waited for the disk";
    EXPECT_EQ(reading.get(), 7u);

    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    EXPECT_EQ(store.get_settings().history_limit, 11u);
    EXPECT_EQ(f.on_disk()["settings"]["history_limit"], 11);
    EXPECT_EQ(store.saves_completed(), 3u);
}

// A process of its own that saves the store (history_limit `limit`) and stops at the disk's data
// sync of its temporary file until the test lets it go or kills it. Made with fork while the test
// runs no other thread.
class SavingProcess {
public:
    SavingProcess(const fs::path& file, const SettingsStoreOptions& options, std::uint64_t limit) {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            SettingsStoreOptions held = options;
            held.files = std::make_shared<SyncWaits>(ready[1], go[0]);
            SettingsStore store(file, held);
            ::_exit(store.save_settings([limit](AppSettings& s) { s.history_limit = limit; }) ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }
    ~SavingProcess() {
        if (pid_ > 0 && !status_) kill();
        ::close(ready_);
        ::close(go_);
    }
    // Until the process is at its data sync (false: it ended first).
    bool at_sync() {
        char c = 0;
        return ::read(ready_, &c, 1) == 1;
    }
    // Lets the sync go on; the process's exit code.
    int finish() {
        (void)!::write(go_, "g", 1);
        return wait_exit();
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        wait_exit();
    }

private:
    // The real disk, whose data syncs say so on one pipe and wait for a byte on the other.
    class SyncWaits : public common::FileLayer {
    public:
        SyncWaits(int ready, int go) : ready_(ready), go_(go) {}
        common::Status sync_data(int fd) override {
            char c = 0;
            (void)!::write(ready_, "s", 1);
            (void)!::read(go_, &c, 1);
            return FileLayer::sync_data(fd);
        }

    private:
        int ready_, go_;
    };
    int wait_exit() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    pid_t pid_ = -1;
    int ready_ = -1, go_ = -1;
    std::optional<int> status_;
};

// The temporary files of the store in its folder.
std::set<std::string> temporaries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".settings_store.json.") && name.ends_with(".tmp")) out.insert(name);
    }
    return out;
}

// A save stopped by kill -9 or a power cut leaves its temporary file; the next start removes it.
// A save that another process (a headless job on the same data folder) is making right now keeps
// its file and ends well, and files that are not the store's temporaries stay.
TEST(SettingsStore, AStartRemovesTheTemporaryFilesOfSavesThatDied) {
    StoreFixture f;
    f.put(R"({"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": false, "history_limit": 3}})");
    SavingProcess running(f.file(), f.options(), 21);
    ASSERT_TRUE(running.at_sync());
    const auto before_killed = temporaries(f.dir.path());
    {
        SavingProcess killed(f.file(), f.options(), 13);
        ASSERT_TRUE(killed.at_sync());
        killed.kill();
    }
    const fs::path power_cut = f.dir / ".settings_store.json.00c0ffee.tmp";
    std::ofstream(power_cut) << "{\n  \"settings\": {";
    const std::vector<fs::path> others = {f.dir / ".other.json.0123abcd.tmp", f.dir / "settings_store.json.tmp",
                                          f.dir / ".settings_store.json.notes.tmp"};
    for (const auto& p : others) std::ofstream(p) << "someone else's";
    auto left = temporaries(f.dir.path());
    ASSERT_EQ(left.size(), 4u) << "the planted one, the running save's, the killed save's and .notes.tmp";

    test_support::LogCapture logs;
    {
        auto store = f.open();
        EXPECT_EQ(store->get_settings().history_limit, 3u);
    }
    std::set<std::string> kept = temporaries(f.dir.path());
    kept.erase(".settings_store.json.notes.tmp");
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_TRUE(before_killed.contains(*kept.begin())) << "the running save's file stays";
    EXPECT_FALSE(fs::exists(power_cut));
    for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(logs.messages(Level::Info, kTarget),
              std::vector<std::string>{fmt::format("Removed 2 temporary settings files that an earlier run left in {}",
                                                   f.dir.path().string())});

    EXPECT_EQ(running.finish(), 0) << "the running save was not disturbed";
    EXPECT_EQ(f.on_disk()["settings"]["history_limit"], 21);
    kept = temporaries(f.dir.path());
    EXPECT_EQ(kept, std::set<std::string>{".settings_store.json.notes.tmp"});
}

TEST(SettingsStore, ConcurrentUpdatesLoseNothing) {
    StoreFixture f;
    auto store = f.open();
    constexpr int kThreads = 8, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                store->update_settings([&](AppSettings& s) {
                    s.history_limit += 1;
                    s.custom_words.push_back(std::to_string(t));
                });
                (void)store->get_settings();
            }
        });
    for (auto& t : threads) t.join();
    AppSettings s = store->get_settings();
    EXPECT_EQ(s.history_limit, 5u + kThreads * kEach);
    EXPECT_EQ(s.custom_words.size(), std::size_t(kThreads * kEach));
    f.settle(*store);
    EXPECT_EQ(f.on_disk()["settings"]["history_limit"], 5 + kThreads * kEach);
}

TEST(SettingsStore, ProcessWideStore) {
    test_support::TempDir dir;
    open_settings_store(dir.path(), {std::make_shared<common::FakeClock>(), 100ms, dir / "keys" / "settings.key"});
    AppSettings s = update_settings([](AppSettings& s) { s.app_language = "nl"; }).value();
    EXPECT_EQ(s.app_language, "nl");
    EXPECT_EQ(get_settings().app_language, "nl");
    s.debug_mode = true;
    write_settings(s);
    EXPECT_TRUE(load_or_create_app_settings().debug_mode);
    EXPECT_EQ(settings_store().path(), dir / "settings_store.json");
    close_settings_store();
    auto disk = nlohmann::json::parse(*common::read_file(dir / "settings_store.json"));
    EXPECT_EQ(disk["settings"]["app_language"], "nl");
    EXPECT_EQ(disk["settings"]["debug_mode"], true);
}

TEST(SettingsStoreDeathTest, NoOpenStoreIsFatal) {
    close_settings_store();
    EXPECT_EXIT(get_settings(), testing::ExitedWithCode(101), "Failed to initialize store: ");
}

// A start-up that ends in a fatal error still saves the change waiting for its delayed save.
TEST(SettingsStoreDeathTest, AFatalExitSavesThePendingChange) {
    test_support::TempDir dir;
    EXPECT_EXIT(
        {
            open_settings_store(dir.path(), {std::make_shared<common::FakeClock>(), 100ms, dir / "keys" / "settings.key"});
            update_settings([](AppSettings& s) { s.app_language = "nl"; });
            common::fatal("Failed to initialize transcription manager");
        },
        testing::ExitedWithCode(101), "Failed to initialize transcription manager");
    auto text = common::read_file(dir / "settings_store.json");
    ASSERT_TRUE(text) << "nothing was saved";
    EXPECT_EQ(nlohmann::json::parse(*text)["settings"]["app_language"], "nl");
}

} // namespace
