// No start waits for the disk on the main thread, the GTK thread that shows the windows: neither the
// first start, which makes the history and phrase databases, the starter pack, the usage store and
// the settings file, nor a later one, which has little to make but still writes the start-at-login
// entry, nor one that chooses the speech model, upgrades a portable copy's marker, keeps a copy of
// settings that do not read or protects an API key an older version stored in the clear. sync_audit
// (tests/tools), loaded into the program, records every data and folder sync with the thread that
// made it.
#include "program_on_a_display.h"

#include "catalog/bundled.h"
#include "settings/settings.h"

#include <nlohmann/json.hpp>
#include <signal.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using test_support::eventually;
using test_support::main_window_shown;

struct Sync {
    bool on_main;
    std::string line;
    std::string file;
};

std::vector<Sync> syncs_in(const fs::path& audit) {
    std::vector<Sync> out;
    std::ifstream in(audit);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, pid, tid, where, call, thread, file;
        if (!(words >> kind >> pid >> tid >> where >> call >> thread >> file) || kind != "sync") continue;
        out.push_back({where == "main", line, file});
    }
    return out;
}

class MainThreadDisk;

// What a start must have done while it runs: "" once it has, else what is there instead.
using Outcome = std::function<std::string(MainThreadDisk&)>;

// A kind of start: what the runs before it left (and the program to start: the built one when
// empty), the files whose syncs show that the start has made its writes (a part of each path, on
// any thread; the audit splits its lines at blanks, so no path here has one), and what the start
// must still do.
struct StartKind {
    std::string name;
    std::function<fs::path(MainThreadDisk&)> prepare;
    std::vector<std::string> written;
    Outcome done;
};

void PrintTo(const StartKind& kind, std::ostream* out) { *out << kind.name; }

class MainThreadDisk : public test_support::ProgramOnADisplay, public ::testing::WithParamInterface<StartKind> {
public:
    // Starts the program (the built one unless given) with the audit, waits until its main window
    // is shown, a sync of each file of `written` has been made and `done` holds, then ends it; what
    // was synced on the main thread up to then.
    std::string main_thread_syncs_of_a_start(const std::vector<std::string>& written, fs::path program = {},
                                             const Outcome& done = nullptr) {
        fs::remove(audit_);
        if (program.empty()) program = test_support::binary_dir() / "vemtra";
        auto vars = env();
        vars["LD_PRELOAD"] = library_.string();
        vars["VEMTRA_SYNC_AUDIT"] = audit_.string();
        vars["VEMTRA_SYNC_AUDIT_PROGRAM"] = "vemtra";
        test_support::ChildProcess p({program.string()}, vars, home_.path());
        test_support::X11Windows windows(x_.display());
        EXPECT_TRUE(eventually([&] { return main_window_shown(windows); }, std::chrono::seconds(60))) << p.err();
        for (const auto& piece : written) {
            EXPECT_TRUE(eventually([&] {
                const auto syncs = syncs_in(audit_);
                return std::any_of(syncs.begin(), syncs.end(), [&](const Sync& s) { return s.file.find(piece) != std::string::npos; });
            }, std::chrono::seconds(60)))
                << "no sync of " << piece << " was seen";
        }
        if (done) {
            (void)eventually([&] { return done(*this).empty(); }, std::chrono::seconds(60));
            EXPECT_EQ(done(*this), "") << "what the start did not do";
        }
        std::string on_main;
        for (const auto& s : syncs_in(audit_))
            if (s.on_main) on_main += s.line + "\n";
        ::kill(p.pid(), SIGTERM);
        EXPECT_TRUE(p.wait(std::chrono::seconds(60)).has_value());
        return on_main;
    }

    // The settings as an earlier run left them.
    void stored(const std::function<void(corvane::AppSettings&)>& change) {
        corvane::open_settings_store(data_);
        corvane::update_settings(change);
        corvane::close_settings_store();
    }

    // The selected model in the settings file.
    std::string selected_in_the_file() {
        const auto text = common::read_file(data_ / "settings_store.json");
        if (!text) return "(no settings file)";
        return nlohmann::json::parse(*text)["settings"].value("selected_model", "(none)");
    }

    fs::path library_ = test_support::binary_dir() / "tests" / "libsync_audit.so";
    fs::path audit_ = home_ / "syncs";
    fs::path data_ = home_ / "data" / "com.vemtra.app";
    test_support::PrivateDesktopHome& home() { return home_; }
};

TEST_F(MainThreadDisk, NoStartSyncsTheDiskOnTheMainThread) {
    ASSERT_TRUE(fs::exists(library_)) << library_;
    EXPECT_EQ(main_thread_syncs_of_a_start({"history.db", "phrases.db", "usage.db", "settings_store"}), "")
        << "the first start synced these on the main thread";
    ASSERT_TRUE(fs::exists(data_ / "history.db"));
    ASSERT_TRUE(fs::exists(data_ / "phrases.db"));

    // A later start with starting at login on: every start writes the entry again.
    test_support::ChildProcess driver({(test_support::binary_dir() / "vemtra-ipc").string(), "--data-dir", data_.string(),
                                       "change_autostart_setting", R"({"enabled":true})"},
                                      env(), home_.path());
    ASSERT_EQ(driver.wait(std::chrono::seconds(60)), 0) << driver.out() << driver.err();
    EXPECT_EQ(main_thread_syncs_of_a_start({"autostart"}), "") << "a later start synced these on the main thread";
}

TEST_P(MainThreadDisk, NoStartOfThisKindSyncsTheDiskOnTheMainThread) {
    ASSERT_TRUE(fs::exists(library_)) << library_;
    const fs::path program = GetParam().prepare(*this);
    EXPECT_EQ(main_thread_syncs_of_a_start(GetParam().written, program, GetParam().done), "")
        << "the start synced these on the main thread";
}

// A speech model folder as its download leaves it (what is in it does not matter to a start).
void downloaded_model(MainThreadDisk& t, const std::string& folder) { fs::create_directories(t.data_ / "models" / folder); }

// The default model as the first run's download leaves it: the file, its notices and the marker of
// its checked digest (a start checks the lengths, so sparse files will do).
void downloaded_default_model(MainThreadDisk& t) {
    const auto& bundled = corvane::force_bundled_model_descriptor();
    const fs::path dir = t.data_ / "models" / "default";
    fs::create_directories(dir);
    auto sized = [&](const fs::path& file, std::uint64_t size) {
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, size);
    };
    sized(dir / bundled.filename, bundled.size_bytes);
    for (const auto& extra : bundled.extra_files) sized(dir / extra.dest, extra.size_bytes);
    std::ofstream(dir / (bundled.filename + ".verified")) << bundled.sha256;
}

// A portable copy (the program and its toolkit module in a folder of their own) whose marker is
// the empty file that older copies had, beside its Data folder.
fs::path portable_copy_with_an_older_marker(MainThreadDisk& t) {
    const fs::path folder = t.home() / "portable_copy";
    fs::create_directories(folder / "Data");
    for (const char* file : {"vemtra", "libvemtra_gtk.so"}) fs::copy_file(test_support::binary_dir() / file, folder / file);
    std::ofstream(folder / "portable").close();
    return folder / "vemtra";
}

// The start's choice of model is in the settings file.
Outcome model_selected(std::string id) {
    return [id](MainThreadDisk& t) {
        const auto stored = t.selected_in_the_file();
        return stored == id ? "" : "the file selects \"" + stored + "\", not \"" + id + "\"";
    };
}

// The settings file as `change` leaves it (the JSON document of the whole store).
void edit_the_file(MainThreadDisk& t, const std::function<void(nlohmann::json&)>& change) {
    const fs::path file = t.data_ / "settings_store.json";
    auto doc = nlohmann::json::parse(common::read_file(file).value_or("{}"));
    change(doc);
    std::ofstream(file) << doc.dump(2);
}

// The files kept beside the settings file because the settings in it did not read.
std::vector<fs::path> unreadable_copies(MainThreadDisk& t) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(t.data_))
        if (e.path().filename().string().starts_with("settings_store.json.unreadable-")) out.push_back(e.path());
    return out;
}

// The per-user key that protects the stored API keys.
fs::path key_file(MainThreadDisk& t) { return t.home() / "data" / "com.vemtra.app-keys" / "settings.key"; }

const StartKind kStartKinds[] = {
    {"right_after_onboarding",
     [](MainThreadDisk& t) {
         t.stored([](corvane::AppSettings& s) {
             s.onboarding_completed = true;
             s.selected_model.clear();
         });
         downloaded_model(t, "moonshine-base");
         return fs::path();
     },
     {"settings_store"}, model_selected("moonshine-base")},
    {"selected_model_missing",
     [](MainThreadDisk& t) {
         t.stored([](corvane::AppSettings& s) {
             s.onboarding_completed = true;
             s.selected_model = "a-model-no-longer-known";
         });
         return fs::path();
     },
     {"settings_store"}, model_selected("")},
    {"default_model_to_select",
     [](MainThreadDisk& t) {
         t.stored([](corvane::AppSettings& s) { s.selected_model.clear(); });
         downloaded_default_model(t);
         return fs::path();
     },
     {"settings_store"}, model_selected(corvane::force_bundled_model_descriptor().registry_id())},
    {"later_plain_start",
     [](MainThreadDisk& t) {
         EXPECT_EQ(t.main_thread_syncs_of_a_start({"history.db", "phrases.db", "usage.db", "settings_store"}), "")
             << "the first start synced these on the main thread";
         t.stored([](corvane::AppSettings& s) {
             s.onboarding_completed = true;
             s.selected_model = "moonshine-base";
         });
         downloaded_model(t, "moonshine-base");
         return fs::path();
     },
     {}, model_selected("moonshine-base")},
    {"portable_copy_with_an_older_marker", portable_copy_with_an_older_marker,
     {"portable_copy/Data/history.db", "portable_copy/Data/phrases.db"},
     [](MainThreadDisk& t) {
         const auto marker = common::read_file(t.home() / "portable_copy" / "portable").value_or("(none)");
         return marker == "Vemtra Portable Mode" ? "" : "the marker holds \"" + marker + "\"";
     }},
    // The settings value does not read: a copy of the store is kept aside before the defaults
    // replace it.
    {"damaged_settings_value",
     [](MainThreadDisk& t) {
         fs::create_directories(t.data_);
         std::ofstream(t.data_ / "settings_store.json") << R"({"settings": 5})";
         return fs::path();
     },
     {"settings_store.json.unreadable-"},
     [](MainThreadDisk& t) -> std::string {
         const auto copies = unreadable_copies(t);
         if (copies.size() != 1) return std::to_string(copies.size()) + " copies of the damaged store";
         if (common::read_file(copies[0]).value_or("") != "{\n  \"settings\": 5\n}") return "the copy holds something else";
         const auto text = common::read_file(t.data_ / "settings_store.json").value_or("{}");
         return nlohmann::json::parse(text)["settings"].is_object() ? "" : "the defaults are not in the file";
     }},
    // An older version stored an API key in the clear and made no key file; the start adds the
    // bindings newer versions have, and the key is stored protected.
    {"plain_api_key_without_key_file",
     [](MainThreadDisk& t) {
         t.stored([](corvane::AppSettings& s) {
             s.onboarding_completed = true;
             s.selected_model = "moonshine-base";
         });
         downloaded_model(t, "moonshine-base");
         edit_the_file(t, [](nlohmann::json& doc) {
             doc["settings"]["post_process_api_keys"]["openai"] = "sk-older-plain";
             doc["settings"]["bindings"].erase("cancel");
         });
         EXPECT_FALSE(fs::exists(key_file(t)));
         return fs::path();
     },
     {"settings.key"},
     [](MainThreadDisk& t) -> std::string {
         const auto text = common::read_file(t.data_ / "settings_store.json").value_or("{}");
         const auto settings = nlohmann::json::parse(text)["settings"];
         if (!settings["bindings"].contains("cancel")) return "the start's change is not in the file";
         const std::string key = settings["post_process_api_keys"].value("openai", "");
         if (!key.starts_with("enc:aes256gcm:")) return "the file holds the key as \"" + key + "\"";
         return fs::exists(key_file(t)) ? "" : "no key file";
     }},
};

INSTANTIATE_TEST_SUITE_P(EachKind, MainThreadDisk, ::testing::ValuesIn(kStartKinds),
                         [](const ::testing::TestParamInfo<StartKind>& info) { return info.param.name; });

} // namespace
