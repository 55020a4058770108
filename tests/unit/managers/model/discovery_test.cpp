#include "managers/model/discovery.h"

#include "support/gguf_builder.h"
#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace corvane;
namespace fs = std::filesystem;
using gguf_test::Builder;

namespace {

void write(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string gguf(std::string_view arch, std::string_view name = "", std::vector<std::string> langs = {}) {
    Builder b(3);
    b.text("general.architecture", arch).text("general.name", name).strings("general.languages", langs);
    return b.bytes();
}

ModelInfo transcribe_cpp_file(std::string id, std::string filename) {
    ModelInfo m;
    m.id = std::move(id);
    m.filename = std::move(filename);
    return m;
}

std::vector<std::string> ids(const ModelRegistry& r) {
    std::vector<std::string> out;
    for (const auto& [id, m] : r) out.push_back(id);
    return out;
}

} // namespace

TEST(ReadableName, Table) {
    for (auto [stem, name] : {std::pair{"ggml-large-v3_turbo", "Ggml Large V3 Turbo"},
                              {"x", "X"},
                              {"--a__b  c-", "A B C"},
                              {"\xC3\x9F" "eta", "SSeta"},
                              {"already Upper", "Already Upper"}})
        EXPECT_EQ(readable_model_name(stem), name) << stem;
}

TEST(CustomDiscovery, FileFilter) {
    test_support::TempDir dir;
    write(dir / ".hidden.bin");
    write(dir / "abc");
    write(dir / "model.GGUF");
    write(dir / "x.bin", std::string(3 << 20, 'x'));
    fs::create_directories(dir / "folder.bin");
    write(dir / "elsewhere" / "target.bin");
    fs::create_symlink(dir / "elsewhere" / "target.bin", dir / "link.bin");
    ModelRegistry r;
    ASSERT_TRUE(discover_custom_models(dir.path(), r));
    ASSERT_EQ(ids(r), std::vector<std::string>{"x"});
    const ModelInfo& x = r.at("x");
    EXPECT_EQ(x.name, "X");
    EXPECT_EQ(x.filename, "x.bin");
    EXPECT_EQ(x.description, "Not officially supported");
    EXPECT_TRUE(x.source.is_local());
    EXPECT_EQ(x.size_mb, 3u);
    EXPECT_TRUE(x.is_downloaded && x.is_custom);
    EXPECT_FALSE(x.is_recommended || x.is_bundled || x.is_directory || x.supports_streaming);
    EXPECT_EQ(x.engine_type, EngineType::TranscribeCpp);
    EXPECT_TRUE(x.supported_languages.empty());
}

TEST(CustomDiscovery, TakenNamesAndIds) {
    test_support::TempDir dir;
    write(dir / "ggml-small.bin");
    write(dir / "tiny.gguf");
    write(dir / "folder-model.bin");
    ModelRegistry r;
    r.emplace("small", transcribe_cpp_file("small", "ggml-small.bin"));
    ModelInfo other = transcribe_cpp_file("tiny", "something-else.bin");
    other.engine_type = EngineType::Parakeet;
    r.emplace("tiny", other);
    // A directory entry's name does not take a file name.
    ModelInfo folder = transcribe_cpp_file("f", "folder-model.bin");
    folder.is_directory = true;
    r.emplace("f", folder);
    ASSERT_TRUE(discover_custom_models(dir.path(), r));
    EXPECT_EQ(ids(r), (std::vector<std::string>{"f", "folder-model", "small", "tiny"}));
    EXPECT_EQ(r.at("tiny").filename, "something-else.bin");
}

TEST(CustomDiscovery, SameStemTwiceGivesOneModel) {
    test_support::TempDir dir;
    write(dir / "x.bin");
    write(dir / "x.gguf", gguf("whisper"));
    ModelRegistry r;
    ASSERT_TRUE(discover_custom_models(dir.path(), r));
    ASSERT_EQ(ids(r), std::vector<std::string>{"x"});
}

TEST(CustomDiscovery, GgufMetadata) {
    test_support::TempDir dir;
    write(dir / "named.gguf", gguf("llama", "  My Model \n", {"zh-Hans", "zh-Hant"}));
    write(dir / "multi_lang.gguf", gguf("whisper", " ", {"en", "de"}));
    write(dir / "broken.gguf", "GGUF but not really");
    Builder caps(2);
    caps.boolean("stt.capability.streaming", true).boolean("stt.capability.translate", true);
    write(dir / "caps.gguf", caps.bytes());
    ModelRegistry r;
    ASSERT_TRUE(discover_custom_models(dir.path(), r));
    // Incompatible architectures are registered all the same.
    EXPECT_EQ(r.at("named").name, "My Model");
    EXPECT_EQ(r.at("named").supported_languages, std::vector<std::string>{"zh"});
    EXPECT_FALSE(r.at("named").supports_language_selection);
    EXPECT_EQ(r.at("multi_lang").name, "Multi Lang");
    EXPECT_TRUE(r.at("multi_lang").supports_language_selection);
    EXPECT_EQ(r.at("broken").name, "Broken");
    EXPECT_TRUE(r.at("broken").supported_languages.empty());
    EXPECT_FALSE(r.at("broken").supports_streaming || r.at("broken").supports_translation ||
                 r.at("broken").supports_language_detection);
    EXPECT_TRUE(r.at("caps").supports_streaming && r.at("caps").supports_translation);
    EXPECT_FALSE(r.at("caps").supports_language_detection);
}

TEST(CustomDiscovery, MissingFolderIsNotAnError) {
    ModelRegistry r;
    EXPECT_TRUE(discover_custom_models("/nonexistent/models", r));
    EXPECT_TRUE(r.empty());
}

TEST(CustomDiscovery, LogsEachModel) {
    test_support::TempDir dir;
    write(dir / "x.bin");
    test_support::LogCapture logs;
    ModelRegistry r;
    ASSERT_TRUE(discover_custom_models(dir.path(), r));
    EXPECT_EQ(logs.messages(common::log::Level::Info, "corvane::managers::model"),
              std::vector<std::string>{"Discovered custom kestrune-native model: x (x.bin, 0 MB, streaming=false)"});
}

// ---- hub cache ---------------------------------------------------------------------------------

namespace {

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

struct HubRepo {
    fs::path dir;
    HubRepo(const fs::path& cache, std::string_view folder) : dir(cache / folder) {}
    HubRepo& ref(std::string_view name, std::string_view text) {
        write(dir / "refs" / name, text);
        return *this;
    }
    // A snapshot file stored the way the hub's client stores it: a link into blobs/.
    HubRepo& file(std::string_view commit, std::string_view name, std::string_view bytes) {
        fs::path blob = dir / "blobs" / (std::string(name) + ".blob");
        write(blob, bytes);
        fs::path link = dir / "snapshots" / commit / name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(fs::relative(blob, link.parent_path()), link);
        return *this;
    }
};

} // namespace

TEST(HubDiscovery, FindsCompatibleGgufFiles) {
    test_support::TempDir cache;
    HubRepo(cache.path(), "models--org--repo")
        .ref("main", std::string(kCommit) + "\n")
        .file(kCommit, "a-Q8_0.gguf", gguf("whisper", " Nice Name ", {"en", "zh-Hant"}))
        .file(kCommit, "b.gguf.gguf", gguf("parakeet"))
        .file(kCommit, "foreign.gguf", gguf("llama"))
        .file(kCommit, "readme.md", "hello")
        .file(kCommit, "sub/c.gguf", gguf("whisper"));
    write(cache / "not-a-repo" / "x.gguf", gguf("whisper"));
    ModelRegistry r;
    discover_hub_cache_models(cache.path(), r);
    ASSERT_EQ(ids(r), (std::vector<std::string>{"org/repo/a-Q8_0.gguf", "org/repo/b.gguf.gguf"}));
    const ModelInfo& a = r.at("org/repo/a-Q8_0.gguf");
    EXPECT_EQ(a.name, "Nice Name");
    EXPECT_EQ(a.description, "From Hugging Face cache: org/repo");
    EXPECT_EQ(a.source, (ModelSource{ModelSource::HuggingFace{"org/repo", "main"}}));
    EXPECT_EQ(a.supported_languages, (std::vector<std::string>{"en", "zh"}));
    EXPECT_TRUE(a.is_downloaded);
    EXPECT_FALSE(a.is_custom);
    EXPECT_EQ(r.at("org/repo/b.gguf.gguf").name, "b");
}

TEST(HubDiscovery, UsesAnotherRefWhenMainIsMissing) {
    test_support::TempDir cache;
    HubRepo(cache.path(), "models--org--repo").ref("v1", kCommit).file(kCommit, "m.gguf", gguf("whisper"));
    ModelRegistry r;
    discover_hub_cache_models(cache.path(), r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.begin()->second.source.hugging_face()->revision, "v1");
}

TEST(HubDiscovery, HostileRefsCountAsNotCached) {
    test_support::TempDir cache;
    test_support::TempDir outside;
    write(outside / "m.gguf", gguf("whisper"));
    HubRepo(cache.path(), "models--org--dots").ref("main", "../../../" + outside.path().filename().string());
    HubRepo(cache.path(), "models--org--abs").ref("main", outside.path().string());
    HubRepo(cache.path(), "models--org--empty").ref("main", "  \n");
    HubRepo linked(cache.path(), "models--org--linked");
    linked.ref("main", kCommit);
    fs::create_directories(linked.dir / "snapshots");
    fs::create_symlink(outside.path(), linked.dir / "snapshots" / kCommit);
    ModelRegistry r;
    discover_hub_cache_models(cache.path(), r);
    EXPECT_TRUE(r.empty()) << ids(r).front();
    EXPECT_FALSE(find_in_hub_cache(cache.path(), "org/linked", "main", "m.gguf"));
    EXPECT_FALSE(find_in_hub_cache(cache.path(), "org/dots", "main", "m.gguf"));
}

TEST(HubDiscovery, TakenPairsAndIdsAreSkipped) {
    test_support::TempDir cache;
    HubRepo(cache.path(), "models--org--repo")
        .ref("main", kCommit)
        .file(kCommit, "a.gguf", gguf("whisper"))
        .file(kCommit, "b.gguf", gguf("whisper"));
    ModelRegistry r;
    ModelInfo catalog_entry;
    catalog_entry.id = "catalog-id";
    catalog_entry.filename = "a.gguf";
    catalog_entry.source = ModelSource{ModelSource::HuggingFace{"org/repo", "pinned"}};
    r.emplace(catalog_entry.id, catalog_entry);
    ModelInfo same_id;
    same_id.id = "org/repo/b.gguf";
    same_id.name = "kept";
    r.emplace(same_id.id, same_id);
    discover_hub_cache_models(cache.path(), r);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"catalog-id", "org/repo/b.gguf"}));
    EXPECT_EQ(r.at("org/repo/b.gguf").name, "kept");
}

TEST(HubDiscovery, MissingCacheIsSilent) {
    ModelRegistry r;
    discover_hub_cache_models("/nonexistent/hub", r);
    EXPECT_TRUE(r.empty());
}

TEST(HubCacheLookup, RevisionsAndFallbackToMain) {
    test_support::TempDir cache;
    const std::string other = "fedcba9876543210fedcba9876543210fedcba98";
    HubRepo(cache.path(), "models--keldra--x-gguf")
        .ref("main", std::string(kCommit) + "\r\n")
        .ref("v2", other)
        .file(kCommit, "x-Q8_0.gguf", "main file")
        .file(other, "only-v2.gguf", "v2 file");
    auto in_main = cache / "models--keldra--x-gguf" / "snapshots" / kCommit / "x-Q8_0.gguf";
    // A pinned revision with no ref in the cache falls back to main; the ref's line end is trimmed.
    EXPECT_EQ(find_in_hub_cache(cache.path(), "keldra/x-gguf", "pinned", "x-Q8_0.gguf"), in_main);
    EXPECT_EQ(find_in_hub_cache(cache.path(), "keldra/x-gguf", "main", "x-Q8_0.gguf"), in_main);
    EXPECT_EQ(find_in_hub_cache(cache.path(), "keldra/x-gguf", "v2", "only-v2.gguf"),
              cache / "models--keldra--x-gguf" / "snapshots" / other / "only-v2.gguf");
    EXPECT_EQ(find_in_hub_cache(cache.path(), "keldra/x-gguf", "v2", "x-Q8_0.gguf"), in_main);
    EXPECT_FALSE(find_in_hub_cache(cache.path(), "keldra/x-gguf", "main", "only-v2.gguf"));
    EXPECT_FALSE(find_in_hub_cache(cache.path(), "keldra/y-gguf", "main", "x-Q8_0.gguf"));
}
