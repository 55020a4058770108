#include "manager_fixture.h"

#include "catalog/catalog.h"
#include "catalog/builtin_models.h"

#include "common/files.h"
#include "support/log_capture.h"
#include "support/slow_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

using namespace corvane;
using namespace model_test;
using common::log::Level;

namespace {

constexpr std::string_view kTarget = "corvane::managers::model";
const std::string kDefaultId = "keldra/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf";

std::vector<std::string> names(const std::vector<ModelInfo>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
}

// A hub-cache repository folder with `file` in the snapshot that `ref` names.
void hub_file(const fs::path& cache, std::string_view repo_folder, std::string_view ref, std::string_view file) {
    const std::string commit = "1111111111111111111111111111111111111111";
    write(cache / repo_folder / "refs" / ref, commit);
    write(cache / repo_folder / "snapshots" / commit / file, "GGUF");
}

} // namespace

TEST_F(ManagerTest, FreshStartSeedsTheRegistry) {
    test_support::LogCapture logs;
    auto m = make();
    ASSERT_TRUE(m);
    EXPECT_TRUE(fs::is_directory(models()));
    auto seeded = logs.messages(Level::Info, kTarget);
    EXPECT_NE(std::find(seeded.begin(), seeded.end(), "Seeded 46 catalog model(s) into the registry"), seeded.end());
    // The nine featured catalog models in their order, and every model of the program's own list
    // (a library that runs every architecture runs them all), downloaded or not.
    std::vector<ModelInfo> catalog_rows, own_rows;
    for (auto& row : m->get_available_models()) (row.source.hugging_face() ? catalog_rows : own_rows).push_back(row);
    EXPECT_EQ(names(catalog_rows),
              (std::vector<std::string>{"Parakeet Unified EN 0.6B", "Parakeet TDT 0.6B v3", "Parakeet TDT 0.6B v2", "Whisper Large v3",
                                        "Moonshine Streaming Medium", "Whisper Large v3 Turbo", "Moonshine Streaming Small",
                                        "Whisper Small", "Moonshine Streaming Tiny"}));
    auto own = names(own_rows), builtin = names(builtin_models());
    std::ranges::sort(own);
    std::ranges::sort(builtin);
    EXPECT_EQ(own, builtin);
    auto def = m->get_model_info(kDefaultId);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->size_mb, 697u);
    EXPECT_FALSE(def->is_downloaded || def->is_bundled);
    EXPECT_TRUE(m->get_model_info("small"));
    EXPECT_EQ(m->get_model_info("small")->source.url()->url, std::string(kModelHostBase) + "/ggml-small.bin");
    EXPECT_EQ(selected(), "");
}

TEST_F(ManagerTest, SeedingKeepsEntriesAlreadyPresent) {
    CatalogEntry a;
    a.id = "small";
    a.name = "catalog small";
    CatalogEntry b;
    b.id = "new";
    b.name = "first";
    CatalogEntry c = b;
    c.name = "second";
    ModelRegistry r;
    for (auto& m : builtin_models()) r.emplace(m.id, m);
    EXPECT_EQ(seed_catalog_entries(r, {a, b, c}), 1u);
    EXPECT_EQ(r.at("small").name, "Whisper Small");
    EXPECT_EQ(r.at("new").name, "first");
}

TEST_F(ManagerTest, ModelsFolderIsCreatedWithParentsAndAnExistingOneIsKept) {
    auto o = options();
    o.dirs.data_dir = data / "deep" / "er";
    auto created = ModelManager::create(o);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(fs::is_directory(data / "deep" / "er" / "models"));

    write(models() / "notes.txt", "mine");
    auto m = make();
    std::ifstream in(models() / "notes.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "mine");
}

TEST_F(ManagerTest, UnknownDataFolderFails) {
    auto o = options();
    o.dirs.data_dir = common::err("no home");
    auto r = ModelManager::create(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to get app data dir: no home");
}

TEST_F(ManagerTest, InstalledDefaultModelIsMarkedAndSelected) {
    install_default_resource();
    set([](AppSettings& s) { s.selected_model = "no-such-model"; });
    test_support::LogCapture logs;
    auto m = make();
    auto def = m->get_model_info(kDefaultId);
    ASSERT_TRUE(def);
    EXPECT_TRUE(def->is_bundled);
    EXPECT_TRUE(def->is_downloaded); // nothing in the hub cache, but it is the installed default
    EXPECT_EQ(m->bundled_model_path(kDefaultId), resource(force_bundled_model_descriptor().filename));
    EXPECT_FALSE(m->bundled_model_path("small"));
    EXPECT_FALSE(m->bundled_model_path(kDefaultId.substr(0, kDefaultId.size() - 1)));
    EXPECT_EQ(selected(), kDefaultId);
    auto info = logs.messages(Level::Info, kTarget);
    EXPECT_NE(std::find(info.begin(), info.end(), "Selecting bundled speech model " + kDefaultId), info.end());
    for (const auto& line : info) EXPECT_FALSE(line.starts_with("Selected model 'no-such-model'")) << line;
}

TEST_F(ManagerTest, DefaultModelReplacesASelectionThatIsNotDownloaded) {
    install_default_resource();
    set([](AppSettings& s) { s.selected_model = "turbo"; });
    make();
    EXPECT_EQ(selected(), kDefaultId);

    write(models() / "ggml-large-v3-turbo.bin");
    set([](AppSettings& s) { s.selected_model = "turbo"; });
    make();
    EXPECT_EQ(selected(), "turbo");
}

TEST_F(ManagerTest, SelectionRules) {
    struct Case {
        const char* what;
        std::string selected;
        bool onboarded;
        std::vector<std::string> files; // in the models folder
        bool default_in_hub_cache;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unknown selection, onboarding not complete: cleared", "gone", false, {}, false, ""},
        {"onboarded, nothing downloaded: stays empty", "", true, {}, false, ""},
        {"onboarded, unknown selection, nothing downloaded: cleared", "gone", true, {}, false, ""},
        {"not onboarded: nothing picked", "", false, {"ggml-small.bin"}, false, ""},
        {"onboarded: the first downloaded model of the list", "", true, {"ggml-small.bin", "zzz.bin"}, false, "small"},
        {"onboarded: a ranked catalog model comes first", "", true, {"ggml-small.bin"}, true, kDefaultId},
        {"a known selection is kept even when not downloaded", "medium", true, {"ggml-small.bin"}, false, "medium"},
        {"ids are exact", "Small", true, {"ggml-small.bin"}, false, "small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir fresh_data, fresh_hub;
        open_settings_store(fresh_data.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                fresh_data / "keys" / "settings.key"});
        set([&](AppSettings& s) {
            s.selected_model = c.selected;
            s.onboarding_completed = c.onboarded;
        });
        for (const auto& f : c.files) write(fresh_data / "models" / f);
        if (c.default_in_hub_cache)
            hub_file(fresh_hub.path(), "models--keldra--parakeet-unified-en-0.6b-gguf", "main", "parakeet-unified-en-0.6b-Q8_0.gguf");
        auto o = options();
        o.dirs.data_dir = fresh_data.path();
        o.hub_cache_dir = fresh_hub.path();
        ASSERT_TRUE(ModelManager::create(o));
        EXPECT_EQ(selected(), c.expected);
        close_settings_store();
    }
}

// The start's selections are made at once and left to the settings store's writer (the start runs
// on the main thread, which must not wait for the disk): with every sync of the disk held, create
// returns with its choice in the settings, and the file holds it once the disk goes on.
TEST_F(ManagerTest, TheStartsSelectionDoesNotWaitForTheDisk) {
    struct Case {
        const char* what;
        std::string selected;
        bool onboarded;
        bool default_installed;
        std::vector<std::string> files; // in the models folder
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the installed default model is selected", "", false, true, {}, kDefaultId},
        {"a selection that names no model is cleared", "gone", false, false, {}, ""},
        {"after onboarding, the downloaded model is selected", "", true, false, {"ggml-small.bin"}, "small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir fresh_data, fresh_resources;
        auto disk = std::make_shared<test_support::SlowDisk>();
        open_settings_store(fresh_data.path(), {nullptr, std::chrono::milliseconds(100), fresh_data / "keys" / "settings.key", disk});
        ASSERT_TRUE(save_settings([&](AppSettings& s) {
            s.selected_model = c.selected;
            s.onboarding_completed = c.onboarded;
        }));
        for (const auto& f : c.files) write(fresh_data / "models" / f);
        if (c.default_installed) {
            const auto& descriptor = force_bundled_model_descriptor();
            const fs::path file = fresh_resources / "resources" / "models" / descriptor.filename;
            write(file);
            fs::resize_file(file, descriptor.size_bytes);
        }
        auto o = options();
        o.dirs = AppDirs{fresh_data.path(), fresh_resources.path()};
        disk->hold(true);
        auto made = std::async(std::launch::async, [&] { return ModelManager::create(o); });
        const bool returned = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        const std::string chosen = selected();
        const int waiting = disk->waiting();
        disk->hold(false);
        const auto manager = made.get();
        ASSERT_TRUE(manager) << manager.error();
        EXPECT_TRUE(returned) << "the start waited for the held disk (" << waiting << " syncs held)";
        EXPECT_EQ(chosen, c.expected) << "the choice is there before its write";
        ASSERT_TRUE(flush_settings_store());
        const auto text = common::read_file(fresh_data / "settings_store.json");
        ASSERT_TRUE(text);
        EXPECT_EQ(nlohmann::json::parse(*text)["settings"]["selected_model"], c.expected);
        close_settings_store();
    }
}

TEST_F(ManagerTest, DownloadStatusFollowsTheDisk) {
    write(models() / "parakeet-tdt-0.6b-v3-int8");                       // directory model as a plain file
    fs::create_directories(models() / "parakeet-tdt-0.6b-v2-int8");      // directory model
    fs::create_directories(models() / "ggml-large-v3-turbo.bin");        // single-file model as a folder
    write(models() / "ggml-small.bin");
    write(models() / "ggml-small.bin.partial", "12345");
    write(models() / "moonshine-base.tar.gz.partial", "abc");
    auto m = make();
    auto get = [&](std::string_view id) { return *m->get_model_info(id); };
    EXPECT_FALSE(get("parakeet-tdt-0.6b-v3").is_downloaded);
    EXPECT_TRUE(get("parakeet-tdt-0.6b-v2").is_downloaded);
    EXPECT_TRUE(get("turbo").is_downloaded);
    EXPECT_TRUE(get("small").is_downloaded);
    EXPECT_EQ(get("small").partial_size, 5u);
    EXPECT_EQ(get("moonshine-base").partial_size, 0u); // the partial file is named after the folder, not the archive

    write(models() / "moonshine-base.partial", "abcd");
    {
        std::lock_guard l(m->active_downloads()->mu);
        m->active_downloads()->value.emplace("moonshine-base", common::CancellationToken{});
        m->active_downloads()->value.emplace(kDefaultId, common::CancellationToken{});
    }
    m->update_download_status();
    EXPECT_EQ(get("moonshine-base").partial_size, 4u);
    EXPECT_TRUE(get("moonshine-base").is_downloading);
    EXPECT_TRUE(get(kDefaultId).is_downloading);
    EXPECT_FALSE(get("small").is_downloading);
    m->active_downloads()->value.clear();
    m->update_download_status();
    EXPECT_FALSE(get("moonshine-base").is_downloading);
}

TEST_F(ManagerTest, LeftoverExtractionFolders) {
    auto m = make();
    write(models() / "moonshine-base.extracting" / "part.onnx");
    write(models() / "sense-voice-int8.extracting" / "part.onnx");
    // A leftover that is a link: the link goes, what it points at stays.
    write(data / "keep" / "precious.txt");
    fs::create_symlink(data / "keep", models() / "canary-1b-v2.extracting");
    {
        std::lock_guard l(m->extracting_models()->mu);
        m->extracting_models()->value.insert("sense-voice-int8");
    }
    test_support::LogCapture logs;
    m->update_download_status();
    EXPECT_FALSE(fs::exists(models() / "moonshine-base.extracting"));
    EXPECT_TRUE(fs::exists(models() / "sense-voice-int8.extracting" / "part.onnx"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(models() / "canary-1b-v2.extracting")));
    EXPECT_TRUE(fs::exists(data / "keep" / "precious.txt"));
    auto warnings = logs.messages(Level::Warn, kTarget);
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"Cleaning up interrupted extraction for model: canary-1b-v2",
                                                  "Cleaning up interrupted extraction for model: moonshine-base"}));
}

TEST_F(ManagerTest, HubEntriesFollowTheCache) {
    // Pinned revision missing from the cache: found under main.
    hub_file(hub.path(), "models--keldra--whisper-small-gguf", "main", "whisper-small-Q8_0.gguf");
    // Another quant of a catalog repository: not the catalog entry's file.
    hub_file(hub.path(), "models--keldra--whisper-base-gguf", "main", "whisper-base-F16.gguf");
    auto m = make();
    EXPECT_TRUE(m->get_model_info("keldra/whisper-small-gguf/whisper-small-Q8_0.gguf")->is_downloaded);
    EXPECT_FALSE(m->get_model_info("keldra/whisper-base-gguf/whisper-base-Q8_0.gguf")->is_downloaded);
}

TEST_F(ManagerTest, ModelInfoCopiesAndCapabilities) {
    auto m = make();
    EXPECT_FALSE(m->get_model_info("nope"));
    auto copy = *m->get_model_info("small");
    copy.name = "changed";
    copy.supported_languages.clear();
    EXPECT_EQ(m->get_model_info("small")->name, "Whisper Small");
    EXPECT_EQ(m->get_model_info("small")->supported_languages.size(), 100u);

    m->update_model_capabilities("small", true, false, false, {"zh-Hant"});
    auto s = *m->get_model_info("small");
    EXPECT_TRUE(s.supports_streaming);
    EXPECT_FALSE(s.supports_translation || s.supports_language_detection);
    EXPECT_EQ(s.supported_languages, std::vector<std::string>{"zh"});
    EXPECT_FALSE(s.supports_language_selection);

    m->update_model_capabilities("small", false, true, true, {});
    s = *m->get_model_info("small");
    EXPECT_TRUE(s.supports_translation && s.supports_language_detection && !s.supports_streaming);
    EXPECT_EQ(s.supported_languages, std::vector<std::string>{"zh"});

    m->update_model_capabilities("small", false, false, false, {"en", "de", "en"});
    s = *m->get_model_info("small");
    EXPECT_EQ(s.supported_languages, (std::vector<std::string>{"en", "de"}));
    EXPECT_TRUE(s.supports_language_selection);

    m->update_model_capabilities("nope", true, true, true, {"en"});
    EXPECT_FALSE(m->get_model_info("nope"));
}

TEST_F(ManagerTest, CustomAndHubModelsAreRegistered) {
    write(models() / "my-model.bin");
    write(models() / "ggml-small.bin"); // the built-in's file, not a custom model
    auto m = make();
    auto custom = m->get_model_info("my-model");
    ASSERT_TRUE(custom);
    EXPECT_TRUE(custom->is_custom && custom->is_downloaded);
    EXPECT_FALSE(m->get_model_info("ggml-small"));
    auto available = names(m->get_available_models());
    EXPECT_NE(std::find(available.begin(), available.end(), "My Model"), available.end());
    EXPECT_NE(std::find(available.begin(), available.end(), "Whisper Small"), available.end());
}
