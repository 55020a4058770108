// Folder models: gzip-compressed tar archives built by the test, downloaded and unpacked. Only
// plain files and folders land, and only inside the model's folder; a failure leaves an earlier
// model folder as it was.
#include "download_fixture.h"

#include "support/child_process.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace download_test {
namespace {

struct Entry {
    std::string name;
    unsigned type;       // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
    std::string content; // file content, or the link target
    bool hardlink;       // a hard link to `content`
    unsigned mode = 0;   // 0: 0755 for a folder, 06755 for anything else
};
Entry dir(std::string name) { return {std::move(name), AE_IFDIR, "", false}; }
Entry file(std::string name, std::string content) { return {std::move(name), AE_IFREG, std::move(content), false}; }
Entry symlink(std::string name, std::string target) { return {std::move(name), AE_IFLNK, std::move(target), false}; }
Entry hardlink(std::string name, std::string target) { return {std::move(name), AE_IFREG, std::move(target), true}; }
Entry special(std::string name, unsigned type) { return {std::move(name), type, "", false}; }
Entry with_mode(Entry e, unsigned mode) {
    e.mode = mode;
    return e;
}

// A gzip-compressed tar (pax) archive of the entries, in memory.
std::string make_archive(const std::vector<Entry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.hardlink ? AE_IFREG : e.type);
        // set-id bits must not survive
        archive_entry_set_perm(entry, e.mode ? e.mode : e.type == AE_IFDIR ? 0755 : 06755);
        if (e.hardlink) archive_entry_set_hardlink(entry, e.content.c_str());
        else if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
        else if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        const bool has_data = e.type == AE_IFREG && !e.hardlink;
        archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (has_data) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    std::ranges::sort(out);
    return out;
}

class ArchiveDownload : public DownloadTest {
protected:
    std::string archive_bytes;
    test_support::TempDir outside;

    void SetUp() override {
        DownloadTest::SetUp();
        host.get("/files/voice.tar.gz", [this](const httplib::Request& q, httplib::Response& r) {
            test_support::serve_bytes(q, r, archive_bytes);
        });
    }
    // A fresh manager whose "voice" folder model is the archive.
    std::shared_ptr<corvane::ModelManager> manager_for(const std::vector<Entry>& entries) {
        archive_bytes = make_archive(entries);
        table = {url_model("voice", "voice", https(kModelHost, "/files/voice.tar.gz"), corvane::sha256_hex(archive_bytes), true)};
        events->clear();
        return make_manager();
    }
    fs::path folder() const { return models() / "voice"; }
};

TEST_F(ArchiveDownload, LayoutsThatInstall) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::string> installed;
    };
    const std::vector<Case> cases = {
        {"one folder", {dir("v1/"), file("v1/model.onnx", "weights"), dir("v1/sub/"), file("v1/sub/t.txt", "t")},
         {"model.onnx", "sub/", "sub/t.txt"}},
        {"folder and loose files", {dir("v1/"), file("v1/model.onnx", "w"), file("README", "r")},
         {"model.onnx"}},
        {"two folders", {dir("a/"), file("a/x", "x"), dir("b/"), file("b/y", "y")},
         {"a/", "a/x", "b/", "b/y"}},
        {"files only", {file("model.onnx", "w"), file("tokens.txt", "t")}, {"model.onnx", "tokens.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        auto manager = manager_for(c.entries);
        auto r = manager->download_model("voice");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(tree(folder()), c.installed);
        EXPECT_EQ(tree(models()).size(), c.installed.size() + 1) << "only the model folder is left";
        EXPECT_TRUE(manager->get_model_info("voice")->is_downloaded);
        EXPECT_TRUE(manager->extracting_models()->value.empty());
        for (const auto& f : c.installed) {
            if (f.ends_with('/')) continue;
            auto mode = fs::status(folder() / f).permissions();
            EXPECT_EQ(mode & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none) << f;
        }
    }
}

// Modes that would lock the owner out are widened: folders enterable, files readable and writable;
// the rest of the mode stays as the archive gives it.
TEST_F(ArchiveDownload, ModesNeverLockTheOwnerOut) {
    auto manager = manager_for({with_mode(dir("v1/"), 0644), with_mode(file("v1/model.onnx", "w"), 0204),
                                with_mode(dir("v1/sub/"), 0055), with_mode(file("v1/sub/t.txt", "t"), 0640)});
    auto r = manager->download_model("voice");
    ASSERT_TRUE(r) << r.error();
    const mode_t mask = ::umask(0);
    ::umask(mask); // the writer applies the process's mask, as for any file it makes
    auto mode = [&](const char* f) { return static_cast<unsigned>(fs::status(folder() / f).permissions()); };
    EXPECT_EQ(mode("."), 0744u & ~mask);
    EXPECT_EQ(mode("model.onnx"), 0604u & ~mask);
    EXPECT_EQ(mode("sub"), 0755u & ~mask);
    EXPECT_EQ(mode("sub/t.txt"), 0640u & ~mask);
    EXPECT_EQ(read_all(folder() / "sub" / "t.txt"), "t");
}

// A disk that fills up while a folder model is unpacked (a 1 MiB tmpfs over the models folder,
// where growing a file by truncation still succeeds) fails the download: no model folder, no
// extraction folder, no "model-download-complete". The test runs itself again under
// `unshare --mount`, so the mount is the copy's alone.
TEST_F(ArchiveDownload, AFullDiskWhileUnpackingInstallsNothing) {
    const auto mounts = run_with_own_mounts();
    if (mounts.skip) GTEST_SKIP() << *mounts.skip;
    if (!mounts.in_copy) return;
    fs::create_directories(models());
    ASSERT_EQ(::mount("vemtra-test-disk", models().c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    auto manager = manager_for({dir("v1/"), file("v1/model.onnx", std::string(4 << 20, '\0'))});
    auto r = manager->download_model("voice");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
    EXPECT_NE(r.error().find(std::strerror(ENOSPC)), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(fs::exists(models() / "voice.extracting"));
    EXPECT_FALSE(manager->get_model_info("voice")->is_downloaded);
    for (const auto& n : event_names()) EXPECT_NE(n, "model-download-complete");
    EXPECT_EQ(event_names().back(), "model-extraction-failed");
}

TEST_F(ArchiveDownload, EventOrderOfAFolderModel) {
    auto manager = manager_for({dir("v1/"), file("v1/model.onnx", "w")});
    ASSERT_TRUE(manager->download_model("voice"));
    std::vector<std::string> names;
    for (const auto& n : event_names())
        if (n != "model-download-progress" || names.empty() || names.back() != n) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                               "model-verification-completed", "model-extraction-started",
                                               "model-extraction-completed", "model-download-complete"}));
}

TEST_F(ArchiveDownload, ALeftoverExtractionFolderIsReplaced) {
    write_bytes(models() / "voice.extracting" / "junk", "junk");
    auto manager = manager_for({dir("v2/"), file("v2/new.onnx", "new")});
    ASSERT_TRUE(manager->download_model("voice"));
    EXPECT_EQ(tree(folder()), (std::vector<std::string>{"new.onnx"}));
    EXPECT_FALSE(fs::exists(models() / "voice.extracting"));
}

TEST_F(ArchiveDownload, HostileOrBrokenArchivesInstallNothing) {
    const std::string escape = (outside / "escaped").string();
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string reason; // part of the error after "Failed to extract archive: "
    };
    const std::vector<Case> cases = {
        {"dot-dot", {dir("v1/"), file("../escape", "x")}, "entry ../escape leaves the archive's folder"},
        {"inner dot-dot", {file("v1/../../escape", "x")}, "leaves the archive's folder"},
        {"absolute", {file(escape, "x")}, "has an absolute path"},
        {"link out, then a file through it",
         {dir("v1/"), symlink("v1/out", outside.path().string()), file("v1/out/escaped", "x")},
         "entry v1/out is a symbolic link"},
        {"hard link", {dir("v1/"), file("v1/a", "a"), hardlink("v1/b", "v1/a")},
         "entry v1/b is a hard link"},
        {"device", {dir("v1/"), special("v1/null", AE_IFCHR)}, "entry v1/null is not a plain file or folder"},
        {"fifo", {dir("v1/"), special("v1/pipe", AE_IFIFO)}, "entry v1/pipe is not a plain file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        write_bytes(models() / "earlier" / "model.onnx", "old"); // another model's folder
        auto manager = manager_for(c.entries);
        auto r = manager->download_model("voice");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
        EXPECT_EQ(tree(models()), (std::vector<std::string>{"earlier/", "earlier/model.onnx"}));
        EXPECT_EQ(read_all(models() / "earlier" / "model.onnx"), "old");
        EXPECT_EQ(tree(outside.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(data.path().parent_path() / "escape"));
        auto failed = events->named("model-extraction-failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(common::dump_compact(failed[0].payload),
                  common::dump_compact(common::ojson{{"error", r.error()}, {"model_id", "voice"}}));
        EXPECT_TRUE(manager->extracting_models()->value.empty());
    }
}

TEST_F(ArchiveDownload, CorruptGzipFailsWithTheReadersText) {
    table = {};
    archive_bytes = make_archive({dir("v1/"), file("v1/model.onnx", pattern_bytes(100'000))});
    archive_bytes.resize(archive_bytes.size() / 2); // cut in the middle of the stream
    table = {url_model("voice", "voice", https(kModelHost, "/files/voice.tar.gz"), corvane::sha256_hex(archive_bytes), true)};
    auto manager = make_manager();
    auto r = manager->download_model("voice");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("Failed to extract archive: ").size());
    EXPECT_EQ(tree(models()), std::vector<std::string>{});
    EXPECT_EQ(event_names().back(), "model-extraction-failed");
}

} // namespace
} // namespace download_test
