#include "catalog/bundled.h"
#include "catalog/catalog.h"
#include "catalog/default_model.h"

#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace corvane;
namespace fs = std::filesystem;
using common::log::Level;

namespace {

constexpr std::string_view kTarget = "corvane::catalog::default_model";

void sized_file(const fs::path& p, std::uintmax_t size, char fill = 'x') {
    fs::create_directories(p.parent_path());
    { std::ofstream(p, std::ios::binary) << fill; }
    fs::resize_file(p, size); // sparse: no disk space for large sizes
}

void text_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A small descriptor so the files stay small.
BundledModelDescriptor small_spec() {
    auto s = BundledModelDescriptor::parse(R"({"repo_id": "keldra/m-gguf", "revision": "r", "filename": "m.gguf", "size_bytes": 100,
      "sha256": "abcdef0123", "license": "mit", "extra_files": [
        {"filename": "LICENSE", "dest": "m.LICENSE.txt", "size_bytes": 10, "sha256": "x"},
        {"filename": "NOTICE", "dest": "m.NOTICE.txt", "size_bytes": 3, "sha256": "y"}]})");
    EXPECT_TRUE(s) << s.error().to_string();
    return *s;
}

// A complete, verified download of small_spec() in `dir`.
void verified_download(const fs::path& dir, std::string_view marker = "abcdef0123") {
    sized_file(dir / "m.gguf", 100);
    text_file(dir / "m.gguf.verified", marker);
    sized_file(dir / "m.LICENSE.txt", 10);
    sized_file(dir / "m.NOTICE.txt", 3);
}

struct Dirs {
    test_support::TempDir data, resources;
    AppDirs app() const { return AppDirs{data.path(), resources.path()}; }
    fs::path download_dir() const { return data.path() / "models" / "default"; }
    fs::path resource_file(std::string_view name) const { return resources.path() / "resources" / "models" / name; }
};

} // namespace

TEST(BundledSpec, CompiledInDescriptor) {
    const auto& descriptor = force_bundled_model_descriptor();
    EXPECT_EQ(descriptor.repo_id, DEFAULT_MODEL_REPO_ID);
    EXPECT_EQ(descriptor.filename, "parakeet-unified-en-0.6b-Q8_0.gguf");
    EXPECT_EQ(descriptor.size_bytes, 731357568u);
    EXPECT_EQ(descriptor.sha256.size(), 64u);
    EXPECT_EQ(descriptor.license, "nvidia-open-model-license");
    ASSERT_EQ(descriptor.extra_files.size(), 2u);
    EXPECT_EQ(descriptor.extra_files[0].dest, "parakeet-unified-en-0.6b.LICENSE.txt");
    EXPECT_EQ(descriptor.extra_files[0].size_bytes, 10597u);
    EXPECT_EQ(descriptor.extra_files[1].dest, "parakeet-unified-en-0.6b.NOTICE.txt");
    EXPECT_EQ(descriptor.extra_files[1].size_bytes, 472u);
    EXPECT_EQ(descriptor.registry_id(), force_catalog_entries().front().id);
    // The descriptor pins the same commit as the catalog's default row.
    EXPECT_EQ(descriptor.revision, force_catalog().front().revision);
}

TEST(BundledSpec, ReaderRules) {
    const std::string base = R"("repo_id": "a", "revision": "b", "filename": "c", "sha256": "d", "license": "e", "extra_files": [])";
    struct Case {
        std::string doc;
        std::string error; // empty: reads
    };
    for (const auto& c : std::vector<Case>{
             {"{" + base + R"(, "size_bytes": 5})", ""},
             {"{" + base + R"(, "size_bytes": 5, "_comment": "x", "license_url": null})", ""},
             {"{" + base + R"(, "size_bytes": 5, "size_bytes": 5})", "duplicate field `size_bytes`"},
             {"{" + base + "}", "missing field `size_bytes`"},
             {"{" + base + R"(, "size_bytes": -1})", "invalid value: integer `-1`, expected u64"},
             {"{" + base + R"(, "size_bytes": 5} })", "trailing characters"},
             {R"({"repo_id": "a", "revision": "b", "filename": "c", "size_bytes": 1, "sha256": "d", "license": "e",
                 "extra_files": [{"filename": "f", "dest": "g", "size_bytes": 1, "git_blob_sha1": "h"}]})",
              "missing field `sha256`"},
         }) {
        auto r = BundledModelDescriptor::parse(c.doc);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.doc << ": " << r.error().to_string();
        } else {
            ASSERT_FALSE(r) << c.doc;
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(DefaultModel, ResourceOneByteShortFallsBackToTheDownload) {
    Dirs d;
    const auto& descriptor = force_bundled_model_descriptor();
    sized_file(d.resource_file(descriptor.filename), descriptor.size_bytes - 1);
    test_support::LogCapture logs;
    EXPECT_FALSE(find_bundled_model_resource(d.app(), descriptor));
    auto path = d.resource_file(descriptor.filename).string();
    auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, kTarget);
    EXPECT_EQ(records[0].message, "Ignoring bundled model " + path + ": size 731357567 != expected 731357568");
    EXPECT_EQ(records[1].message, "No bundled speech model at " + path + " (first-run download will be used)");

    // With the right size it is found and wins over a download.
    sized_file(d.resource_file(descriptor.filename), descriptor.size_bytes);
    EXPECT_EQ(resolve_default_model_path(d.app(), descriptor), d.resource_file(descriptor.filename));
}

TEST(DefaultModel, ResourceThatIsAFolderOrLinkIsAbsent) {
    Dirs d;
    auto descriptor = small_spec();
    fs::create_directories(d.resource_file("m.gguf"));
    EXPECT_FALSE(find_bundled_model_resource(d.app(), descriptor));
    fs::remove(d.resource_file("m.gguf"));
    sized_file(d.data / "real.gguf", 100);
    fs::create_symlink(d.data / "real.gguf", d.resource_file("m.gguf"));
    EXPECT_FALSE(find_bundled_model_resource(d.app(), descriptor));
    // No resource folder at all: none, without a log record.
    test_support::LogCapture logs;
    EXPECT_FALSE(find_bundled_model_resource(AppDirs{d.data.path(), std::nullopt}, descriptor));
    EXPECT_TRUE(logs.records().empty());
}

TEST(DefaultModel, VerifiedDownloadChecks) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& dir);
        bool found;
    };
    const std::vector<Case> cases = {
        {"complete", [](const fs::path&) {}, true},
        {"marker in capitals with a line end", [](const fs::path& d) { text_file(d / "m.gguf.verified", "  ABCDEF0123\r\n"); }, true},
        {"companion content altered, same size", [](const fs::path& d) { sized_file(d / "m.NOTICE.txt", 3, 'z'); }, true},
        {"other digest", [](const fs::path& d) { text_file(d / "m.gguf.verified", "abcdef0124"); }, false},
        {"digest prefix", [](const fs::path& d) { text_file(d / "m.gguf.verified", "abcdef012"); }, false},
        {"no marker", [](const fs::path& d) { fs::remove(d / "m.gguf.verified"); }, false},
        {"model one byte short", [](const fs::path& d) { fs::resize_file(d / "m.gguf", 99); }, false},
        {"companion missing", [](const fs::path& d) { fs::remove(d / "m.LICENSE.txt"); }, false},
        {"companion size differs", [](const fs::path& d) { fs::resize_file(d / "m.NOTICE.txt", 4); }, false},
        {"companion is a folder", [](const fs::path& d) {
             fs::remove(d / "m.NOTICE.txt");
             fs::create_directories(d / "m.NOTICE.txt");
         }, false},
    };
    auto descriptor = small_spec();
    for (const auto& c : cases) {
        test_support::TempDir dir;
        verified_download(dir.path());
        c.spoil(dir.path());
        auto found = find_verified_default_model(dir.path(), descriptor);
        EXPECT_EQ(found.has_value(), c.found) << c.what;
        if (found) {
            EXPECT_EQ(*found, dir / "m.gguf") << c.what;
        }
    }
}

TEST(DefaultModel, ResolveOrder) {
    Dirs d;
    auto descriptor = small_spec();
    EXPECT_FALSE(resolve_default_model_path(d.app(), descriptor));
    verified_download(d.download_dir());
    test_support::LogCapture logs;
    EXPECT_EQ(resolve_default_model_path(d.app(), descriptor), d.download_dir() / "m.gguf");
    EXPECT_EQ(logs.messages(Level::Info, kTarget).back(), "Downloaded default speech model found at " + (d.download_dir() / "m.gguf").string());
    // Without an application data folder there is no downloaded copy.
    EXPECT_FALSE(resolve_default_model_path(AppDirs{common::err("no folder"), d.resources.path()}, descriptor));
    EXPECT_EQ(default_model_dir(AppDirs{common::err("no folder"), std::nullopt}).error(), "no folder");
}
