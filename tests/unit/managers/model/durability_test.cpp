// The order in which downloads make data durable and visible, seen through a recording file
// layer: data is synced before the trailer that declares it, before the rename that shows it, and
// before the marker that vouches for it.
#include "download_fixture.h"

#include "catalog/bundled.h"
#include "managers/model/default_model_download.h"

#include "support/wait.h"

#include <fcntl.h>

#include <map>

namespace download_test {
namespace {

// Records each operation as text with file names (not paths): "write a", "pwrite a@8", "sync a",
// "truncate a", "rename a->b", "syncdir d", "link l".
class RecordingFiles final : public common::FileLayer {
public:
    common::Result<int> open(const fs::path& path, int flags, unsigned mode) override {
        auto fd = FileLayer::open(path, flags, mode);
        if (fd) {
            std::lock_guard l(mu_);
            names_[*fd] = path.filename().string();
        }
        return fd;
    }
    common::FileResult<common::RegularFile> open_regular(const fs::path& path, common::Links links) override {
        auto file = FileLayer::open_regular(path, links);
        if (file) {
            std::lock_guard l(mu_);
            names_[file->fd()] = path.filename().string();
        }
        return file;
    }
    common::Status write_all(int fd, std::string_view data) override {
        add("write " + name(fd));
        return FileLayer::write_all(fd, data);
    }
    common::Status pwrite_all(int fd, std::string_view data, std::uint64_t offset) override {
        if (data.size() == 8) { // a part file's trailer: its value
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
            add(fmt::format("trailer {} {}", name(fd), v));
        } else {
            add(fmt::format("pwrite {}@{}", name(fd), offset));
        }
        return FileLayer::pwrite_all(fd, data, offset);
    }
    common::Status truncate(int fd, std::uint64_t size) override {
        add("truncate " + name(fd));
        return FileLayer::truncate(fd, size);
    }
    common::Status sync_data(int fd) override {
        add("sync " + name(fd));
        return FileLayer::sync_data(fd);
    }
    common::Status sync_dir(const fs::path& dir) override {
        add("syncdir " + dir.filename().string());
        return FileLayer::sync_dir(dir);
    }
    common::Status rename(const fs::path& from, const fs::path& to) override {
        add(fmt::format("rename {}->{}", from.filename().string(), to.filename().string()));
        return FileLayer::rename(from, to);
    }
    common::Status exchange(const fs::path& a, const fs::path& b) override {
        add(fmt::format("exchange {}<->{}", a.filename().string(), b.filename().string()));
        return FileLayer::exchange(a, b);
    }
    common::Status symlink(const fs::path& target, const fs::path& link) override {
        add("link " + link.filename().string());
        return FileLayer::symlink(target, link);
    }

    std::vector<std::string> ops() const {
        std::lock_guard l(mu_);
        return ops_;
    }

private:
    std::string name(int fd) const {
        std::lock_guard l(mu_);
        auto it = names_.find(fd);
        return it == names_.end() ? "?" : it->second;
    }
    void add(std::string op) {
        std::lock_guard l(mu_);
        ops_.push_back(std::move(op));
    }
    mutable std::mutex mu_;
    std::map<int, std::string> names_;
    std::vector<std::string> ops_;
};

// Position of the first op that starts with `prefix`; npos when none.
std::size_t first(const std::vector<std::string>& ops, std::string_view prefix, std::size_t from = 0) {
    for (std::size_t i = from; i < ops.size(); ++i)
        if (ops[i].starts_with(prefix)) return i;
    return std::string::npos;
}
std::size_t last(const std::vector<std::string>& ops, std::string_view prefix) {
    for (std::size_t i = ops.size(); i-- > 0;)
        if (ops[i].starts_with(prefix)) return i;
    return std::string::npos;
}

class DownloadDurability : public DownloadTest {
protected:
    std::shared_ptr<RecordingFiles> recorder = std::make_shared<RecordingFiles>();
    void SetUp() override {
        DownloadTest::SetUp();
        files = recorder;
    }
};

TEST_F(DownloadDurability, AFileModelIsSyncedBeforeItsRename) {
    const std::string body = pattern_bytes(20'000);
    table = {url_model("tiny", "tiny.bin", https(kModelHost, "/tiny.bin"), corvane::sha256_hex(body))};
    host.get("/tiny.bin", [&](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, body); });
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    auto ops = recorder->ops();
    const auto synced = last(ops, "sync tiny.bin.partial");
    const auto renamed = first(ops, "rename tiny.bin.partial->tiny.bin");
    ASSERT_NE(synced, std::string::npos);
    ASSERT_NE(renamed, std::string::npos);
    EXPECT_LT(last(ops, "write tiny.bin.partial"), synced);
    EXPECT_LT(synced, renamed);
    EXPECT_NE(first(ops, "syncdir models", renamed), std::string::npos);
}

TEST_F(DownloadDurability, HubRangesAreSyncedBeforeTheTrailerAndTheBlob) {
    const std::string bytes = pattern_bytes(25'000'000, 2);
    const std::string commit(40, 'c');
    table = {hub_model("acme/tiny/model.gguf", "acme/tiny", "main", "model.gguf")};
    hub.get("/acme/tiny/resolve/.*", [&](const httplib::Request& q, httplib::Response& r) {
        r.set_header("X-Repo-Commit", commit);
        r.set_header("ETag", "\"e7a9\"");
        // The last range waits for a trailer, so that the download writes at least one.
        if (q.get_header_value("Range") == "bytes=20000000-24999999")
            test_support::wait_until([&] { return first(recorder->ops(), "trailer ") != std::string::npos; },
                                     std::chrono::seconds(20));
        test_support::serve_bytes(q, r, bytes);
    });
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("acme/tiny/model.gguf"));
    // Each trailer follows a sync that came after every data write below the offset it declares.
    auto ops = recorder->ops();
    std::size_t trailers = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!ops[i].starts_with("trailer e7a9.sync.part ")) continue;
        ++trailers;
        const std::uint64_t declared = std::stoull(ops[i].substr(std::string("trailer e7a9.sync.part ").size()));
        const std::size_t sync = last(std::vector(ops.begin(), ops.begin() + static_cast<long>(i)), "sync e7a9.sync.part");
        ASSERT_NE(sync, std::string::npos) << "a trailer before any sync";
        for (std::size_t j = sync; j < i; ++j) {
            if (!ops[j].starts_with("pwrite e7a9.sync.part@")) continue;
            EXPECT_GE(std::stoull(ops[j].substr(ops[j].find('@') + 1)), declared)
                << "data below the trailer's " << declared << " was written after the sync: " << ops[j];
        }
    }
    EXPECT_GE(trailers, 1u);
    const auto renamed = first(ops, "rename e7a9.sync.part->e7a9");
    ASSERT_NE(renamed, std::string::npos);
    EXPECT_LT(last(ops, "truncate e7a9.sync.part"), renamed);
    EXPECT_EQ(ops[renamed - 1], "sync e7a9.sync.part");
    EXPECT_LT(renamed, first(ops, "link model.gguf"));
    EXPECT_LT(first(ops, "link model.gguf"), last(ops, "rename .main."));
}

TEST_F(DownloadDurability, TheDefaultModelIsSyncedBeforeItsRenameAndItsMarker) {
    const std::string main = pattern_bytes(40'000, 4);
    auto descriptor = corvane::force_bundled_model_descriptor();
    descriptor.size_bytes = main.size();
    descriptor.sha256 = corvane::sha256_hex(main);
    descriptor.extra_files.clear();
    default_model_host_url = https(kModelHost, "/" + descriptor.filename);
    host.get("/" + descriptor.filename, [&](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, main); });
    auto manager = make_manager();
    ASSERT_TRUE(corvane::download_default_model(*manager, descriptor));
    auto ops = recorder->ops();
    const std::string partial = descriptor.filename + ".partial";
    const auto renamed = first(ops, fmt::format("rename {}->{}", partial, descriptor.filename));
    ASSERT_NE(renamed, std::string::npos);
    EXPECT_LT(last(ops, "sync " + partial), renamed);
    // The marker appears by a rename of a synced temporary file, after the model is in place.
    const auto marker = first(ops, "rename ." + descriptor.filename + ".verified.");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_LT(renamed, marker);
    EXPECT_TRUE(ops[marker - 1].starts_with("sync ." + descriptor.filename + ".verified.")) << ops[marker - 1];
}

TEST_F(DownloadDurability, AnUnpackedFolderIsSyncedBeforeItMovesIntoPlace) {
    // An archive with one file, made by tar itself.
    test_support::TempDir src;
    write_bytes(src / "v1" / "model.onnx", "weights");
    const fs::path tgz = src / "v1.tar.gz";
    ASSERT_EQ(std::system(fmt::format("tar -czf {} -C {} v1", tgz.string(), src.path().string()).c_str()), 0);
    const std::string archive = read_all(tgz);
    table = {url_model("voice", "voice", https(kModelHost, "/voice.tar.gz"), corvane::sha256_hex(archive), true)};
    host.get("/voice.tar.gz", [&](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, archive); });
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("voice"));
    auto ops = recorder->ops();
    const auto moved = first(ops, "rename v1->voice");
    ASSERT_NE(moved, std::string::npos);
    EXPECT_LT(first(ops, "sync model.onnx"), moved);
    EXPECT_LT(first(ops, "syncdir v1"), moved);
    EXPECT_NE(first(ops, "syncdir models", moved), std::string::npos);
}

} // namespace
} // namespace download_test
