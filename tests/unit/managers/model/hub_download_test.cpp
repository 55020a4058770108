// The hub road: a loopback hub that answers "resolve" requests (and redirects them to a loopback
// CDN), ranged transfers in one multi loop, the part file's trailer, the lock, the cache layout,
// the token's origin, and values from the server that would name paths.
#include "download_fixture.h"

#include "managers/model/discovery.h"
#include "managers/model/hub_download.h"

#include "support/child_process.h"
#include "support/write_failures.h"
#include "support/wait.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <set>
#include <thread>

namespace download_test {
namespace {

constexpr const char* kRepo = "acme/tiny";
constexpr const char* kId = "acme/tiny/model.gguf";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// Every path below `root`, relative, sorted (links not followed).
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string());
    std::ranges::sort(out);
    return out;
}

std::uint64_t read_trailer(const fs::path& part, std::uint64_t size) {
    std::ifstream in(part, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size));
    unsigned char le[8] = {};
    in.read(reinterpret_cast<char*>(le), 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | le[i];
    return v;
}

std::string trailer_bytes(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}

// The room of a model the table gives no size for: only the free space limits it.
corvane::DownloadRoom any_room() { return corvane::DownloadRoom(hub_model(kId, kRepo, "main", "model.gguf")); }

class HubDownload : public DownloadTest {
protected:
    // What the hub answers for its one file.
    std::string bytes = pattern_bytes(25'000'000, 7);
    std::string commit = kCommit;
    std::string etag = "\"b10b5eed\"";
    std::string file_name = "model.gguf";
    std::string revision = "main";
    bool via_cdn = true;
    // The size the CDN announces when probed, in place of the file's own.
    std::optional<std::uint64_t> announced_size;
    // Runs before the CDN answers a ranged request (not the probe); may answer it itself (true).
    std::function<bool(const httplib::Request&, httplib::Response&)> cdn_hook;
    std::atomic<int> cdn_in_flight{0}, cdn_max_in_flight{0};

    void SetUp() override {
        DownloadTest::SetUp();
        hub.get("/acme/tiny/resolve/.*", [this](const httplib::Request& q, httplib::Response& r) {
            r.set_header("X-Repo-Commit", commit);
            r.set_header("X-Linked-Etag", etag);
            r.set_header("ETag", "\"not-this-one\"");
            if (via_cdn) return test_support::redirect(r, https(kCdnHost, "/blobs/b10b5eed"));
            test_support::serve_bytes(q, r, bytes);
        });
        cdn.get("/blobs/.*", [this](const httplib::Request& q, httplib::Response& r) {
            const int now = ++cdn_in_flight;
            for (int seen = cdn_max_in_flight; now > seen && !cdn_max_in_flight.compare_exchange_weak(seen, now);) {
            }
            const bool probe = q.get_header_value("Range") == "bytes=0-0";
            if (probe && announced_size) {
                r.status = 206;
                r.set_header("Content-Range", fmt::format("bytes 0-0/{}", *announced_size));
                r.set_content(bytes.substr(0, 1), "application/octet-stream");
            } else if (probe || !cdn_hook || !cdn_hook(q, r)) {
                test_support::serve_bytes(q, r, bytes);
            }
            --cdn_in_flight;
        });
    }
    void use_table() { table = {hub_model(kId, kRepo, revision, file_name)}; }

    fs::path repo() const { return cache() / "models--acme--tiny"; }
    fs::path blob() const { return repo() / "blobs" / "b10b5eed"; }
    fs::path part() const { return repo() / "blobs" / "b10b5eed.sync.part"; }
    std::set<std::string> cdn_ranges() const {
        std::set<std::string> out;
        for (const auto& q : cdn.requests())
            if (q.range != "bytes=0-0") out.insert(q.range.value_or("none"));
        return out;
    }
};

TEST_F(HubDownload, ThreeRangesThroughTheCdnWhileTheTokenStaysWithTheHub) {
    write_bytes(hub_home / "token", "  hub-secret\n");
    use_table();
    auto manager = make_manager();
    auto r = manager->download_model(kId);
    ASSERT_TRUE(r) << r.error();

    EXPECT_EQ(cdn_ranges(), (std::set<std::string>{"bytes=0-9999999", "bytes=10000000-19999999", "bytes=20000000-24999999"}));
    EXPECT_LE(cdn_max_in_flight.load(), 8);
    for (const auto& q : hub.requests()) EXPECT_EQ(q.authorization, "Bearer hub-secret") << q.path;
    for (const auto& q : cdn.requests()) EXPECT_EQ(q.authorization, std::nullopt) << q.range.value_or("");

    EXPECT_TRUE(read_all(blob()) == bytes);
    EXPECT_FALSE(fs::exists(part()));
    const fs::path entry = repo() / "snapshots" / kCommit / "model.gguf";
    EXPECT_EQ(fs::read_symlink(entry), fs::path("../../blobs/b10b5eed"));
    EXPECT_EQ(read_all(repo() / "refs" / "main"), kCommit);
    EXPECT_EQ(corvane::find_in_hub_cache(cache(), kRepo, "main", "model.gguf"), entry);
    EXPECT_TRUE(manager->get_model_info(kId)->is_downloaded);
    EXPECT_FALSE(manager->get_model_info(kId)->is_downloading);

    auto p = progress();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.front(), (std::pair<std::uint64_t, std::uint64_t>(0, 25'000'000)));
    EXPECT_EQ(p.back(), (std::pair<std::uint64_t, std::uint64_t>(25'000'000, 25'000'000)));
    EXPECT_EQ(event_names().back(), "model-download-complete");

    // Already in the cache: only the completion event, nothing requested.
    events->clear();
    const auto asked = hub.request_count();
    ASSERT_TRUE(manager->download_model(kId));
    EXPECT_EQ(event_names(), std::vector<std::string>{"model-download-complete"});
    EXPECT_EQ(hub.request_count(), asked);
}

TEST_F(HubDownload, AtMostEightRangesInFlight) {
    bytes = pattern_bytes(40'000, 3);
    cdn_hook = [](const httplib::Request&, httplib::Response&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // keeps requests open side by side
        return false;
    };
    auto client = corvane::build_hub_client(https(kHubHost, ""), cache(), settings()->http, clock, files);
    ASSERT_TRUE(client) << client.error();
    client->range_size = 1000;
    corvane::HubProgressReporter progress("m", clock, nullptr);
    auto r = corvane::hub_download_file(*client, kRepo, "main", "model.gguf", any_room(), progress, common::CancellationToken());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(cdn_ranges().size(), 40u);
    EXPECT_LE(cdn_max_in_flight.load(), 8);
    EXPECT_TRUE(read_all(*r) == bytes);
}

TEST_F(HubDownload, AFailedRangeStopsTheDownloadAndTheNextOneFetchesOnlyWhatIsMissing) {
    use_table();
    std::atomic<bool> fail_once{true};
    cdn_hook = [&](const httplib::Request& q, httplib::Response& r) {
        if (q.get_header_value("Range") != "bytes=10000000-19999999" || !fail_once.exchange(false)) return false;
        // Fails once the first range is on disk and committed.
        test_support::wait_until([&] { return fs::exists(part()) && read_trailer(part(), bytes.size()) == 10'000'000; },
                                 std::chrono::seconds(20));
        r.status = 500;
        return true;
    };
    auto manager = make_manager();
    auto r = manager->download_model(kId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Hugging Face download failed: request error: HTTP status 500 Internal Server Error for range "
                         "bytes=10000000-19999999");
    EXPECT_FALSE(fs::exists(blob()));
    EXPECT_EQ(fs::file_size(part()), bytes.size() + 8);
    EXPECT_EQ(read_trailer(part(), bytes.size()), 10'000'000u);
    EXPECT_FALSE(manager->get_model_info(kId)->is_downloading);

    const auto before = cdn.requests().size();
    ASSERT_TRUE(manager->download_model(kId));
    std::set<std::string> again;
    auto all = cdn.requests();
    for (auto i = before; i < all.size(); ++i)
        if (all[i].range != "bytes=0-0") again.insert(all[i].range.value_or("none"));
    EXPECT_EQ(again, (std::set<std::string>{"bytes=10000000-19999999", "bytes=20000000-24999999"}));
    EXPECT_TRUE(read_all(blob()) == bytes);
}

TEST_F(HubDownload, ResumePointFromThePartFile) {
    const std::uint64_t size = bytes.size();
    struct Case {
        const char* name;
        std::string part; // the part file before the download; empty: none
        std::set<std::string> ranges;
    };
    const std::string all3_ranges[] = {"bytes=0-9999999", "bytes=10000000-19999999", "bytes=20000000-24999999"};
    const std::set<std::string> all3(std::begin(all3_ranges), std::end(all3_ranges));
    const std::vector<Case> cases = {
        {"trailer at 20,000,000", bytes.substr(0, 20'000'000) + std::string(5'000'000, '\0') + trailer_bytes(20'000'000),
         {"bytes=20000000-24999999"}},
        {"trailer covers the whole size", bytes + trailer_bytes(size), {}},
        {"trailer above the size counts as 0", std::string(size, 'x') + trailer_bytes(size + 1), all3},
        {"another length starts over", std::string(1000, 'x'), all3},
        {"no part file", "", all3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache());
        if (!c.part.empty()) write_bytes(part(), c.part);
        const auto before = cdn.requests().size();
        auto client = corvane::build_hub_client(https(kHubHost, ""), cache(), settings()->http, clock, files);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        corvane::HubProgressReporter progress("m", clock, [&](const common::ojson& j) {
            seen.emplace_back(j["downloaded"].get<std::uint64_t>(), j["total"].get<std::uint64_t>());
        });
        auto r = corvane::hub_download_file(*client, kRepo, "main", "model.gguf", any_room(), progress, common::CancellationToken());
        ASSERT_TRUE(r) << r.error().message;
        std::set<std::string> ranges;
        auto all = cdn.requests();
        for (auto i = before; i < all.size(); ++i)
            if (all[i].range != "bytes=0-0") ranges.insert(all[i].range.value_or("none"));
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(read_all(blob()) == bytes);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0], (std::pair<std::uint64_t, std::uint64_t>(0, size)));
        // The count reaches the size (so the bytes found in the part file were counted): one event
        // from the byte count and one from the finish.
        EXPECT_EQ(std::ranges::count(seen, std::pair<std::uint64_t, std::uint64_t>(size, size)), 2);
    }
}

// The hub cache on a small disk (a 1 MiB tmpfs, where a part file grown by truncation takes no
// room). A size the hub announces is checked before the part file is made: more than the disk has
// free, or far more than the model table's size, writes nothing. A disk that fills while the ranges
// arrive removes the part file and names the room the file needs; with room again the next download
// succeeds.
TEST_F(HubDownload, ASizeTheDiskCannotHoldLeavesNoPartFile) {
    const auto mounts = run_with_own_mounts();
    if (mounts.skip) GTEST_SKIP() << *mounts.skip;
    if (!mounts.in_copy) return;
    fs::create_directories(cache());
    ASSERT_EQ(::mount("vemtra-test-disk", cache().c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    const std::string failed = "Hugging Face download failed: ";
    struct Case {
        const char* name;
        std::uint64_t size_mb;             // in the model table
        std::optional<std::uint64_t> announced;
        std::string error;                 // its beginning
    } cases[] = {
        {"more than the disk", 0, 10'000'000'000,
         failed + fmt::format("Not enough disk space to download model {}: 10.0 GB needed, ", kId)},
        {"more than the table's size", 20, 10'000'000'000,
         failed + fmt::format("The server announced 10.0 GB for model {}, far more than the model's size; nothing was "
                              "downloaded", kId)},
    };
    bytes = pattern_bytes(600'000, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_table();
        table[0].size_mb = c.size_mb;
        announced_size = c.announced;
        auto manager = make_manager();
        auto r = manager->download_model(kId);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_EQ(cdn_ranges(), std::set<std::string>{}) << "nothing but the probe was asked for";
    }

    // The disk fills up once the part file is made.
    announced_size.reset();
    fs::path filler;
    cdn_hook = [&](const httplib::Request&, httplib::Response&) {
        if (filler.empty()) filler = test_support::fill_file_system(cache());
        return false;
    };
    use_table();
    auto manager = make_manager();
    auto r = manager->download_model(kId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), failed + fmt::format("Not enough disk space to download model {}: 600.0 KB needed. The partial "
                                              "download was removed.", kId));
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(blob()));

    fs::remove(filler);
    cdn_hook = nullptr;
    ASSERT_TRUE(manager->download_model(kId));
    EXPECT_TRUE(read_all(blob()) == bytes);
}

TEST_F(HubDownload, ARangeAnsweredWithTheWholeFileIsAnError) {
    use_table();
    cdn_hook = [&](const httplib::Request&, httplib::Response& r) {
        r.status = 200; // chunked, so the server does not cut a range out of it
        r.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) sink.write("not a range", 11);
            else sink.done();
            return true;
        });
        return true;
    };
    auto manager = make_manager();
    auto r = manager->download_model(kId);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Hugging Face download failed: request error: HTTP status 200 OK for range bytes="))
        << r.error();
    EXPECT_FALSE(fs::exists(blob()));
    EXPECT_FALSE(fs::exists(repo() / "snapshots"));
    EXPECT_FALSE(fs::exists(repo() / "refs"));
}

TEST_F(HubDownload, ServerValuesThatWouldNamePathsAreRefused) {
    struct Case {
        const char* name;
        std::string commit, etag, revision, file_name;
    };
    const std::string ok_etag = "\"b10b5eed\"";
    const std::vector<Case> cases = {
        {"commit climbing out", "../../../../outside", ok_etag, "main", "model.gguf"},
        {"commit in capitals", "0123456789ABCDEF0123456789ABCDEF01234567", ok_etag, "main", "model.gguf"},
        {"etag climbing out", kCommit, "\"../../outside\"", "main", "model.gguf"},
        {"etag with a folder", kCommit, "\"a/b\"", "main", "model.gguf"},
        {"etag dot-dot", kCommit, "\"..\"", "main", "model.gguf"},
        {"revision dot-dot", kCommit, ok_etag, "../../outside", "model.gguf"},
        {"file name dot-dot", kCommit, ok_etag, "main", "../../../outside"},
        {"file name absolute", kCommit, ok_etag, "main", "/tmp/outside"},
        {"file name with an empty part", kCommit, ok_etag, "main", "onnx//model.onnx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hub_home.path());
        commit = c.commit;
        etag = c.etag;
        revision = c.revision;
        file_name = c.file_name;
        use_table();
        auto manager = make_manager();
        auto r = manager->download_model(kId);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Hugging Face download failed: request error: ")) << c.name << ": " << r.error();
        EXPECT_EQ(tree(hub_home.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(data.path().parent_path() / "outside"));
        EXPECT_EQ(cdn_ranges(), std::set<std::string>{});
    }
}

TEST_F(HubDownload, PullRequestRevisionAndAFileInAFolder) {
    revision = "refs/pr/1";
    file_name = "onnx/model.onnx";
    bytes = pattern_bytes(3000, 5);
    use_table();
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model(kId));
    EXPECT_EQ(hub.requests().front().target, "/acme/tiny/resolve/refs%2Fpr%2F1/onnx/model.onnx");
    EXPECT_EQ(read_all(repo() / "refs" / "refs" / "pr" / "1"), kCommit);
    const fs::path entry = repo() / "snapshots" / kCommit / "onnx" / "model.onnx";
    EXPECT_EQ(fs::read_symlink(entry), fs::path("../../../blobs/b10b5eed"));
    EXPECT_TRUE(read_all(entry) == bytes);
    EXPECT_EQ(corvane::find_in_hub_cache(cache(), kRepo, "refs/pr/1", "onnx/model.onnx"), entry);
}

TEST_F(HubDownload, ALockHeldByAnotherProcessFailsAfterSixTries) {
    use_table();
    fs::create_directories(repo() / "blobs");
    const fs::path lock = repo() / "blobs" / "b10b5eed.lock";
    test_support::TempDir out;
    test_support::ChildProcess holder({"/usr/bin/flock", lock.string(), "-c", "echo locked; exec sleep 60"}, {}, out.path());
    ASSERT_TRUE(test_support::wait_until([&] { return holder.out() == "locked\n"; }));
    auto manager = make_manager();
    const auto started = clock->elapsed();
    auto r = manager->download_model(kId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Hugging Face download failed: Lock acquisition failed: {}", lock.string()));
    EXPECT_EQ(clock->elapsed() - started, std::chrono::seconds(5));
    EXPECT_EQ(cdn_ranges(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(part()));
}

// Links cannot be made here.
class NoLinks final : public common::FileLayer {
public:
    common::Status symlink(const fs::path&, const fs::path&) override { return common::err("Operation not permitted"); }
};

TEST_F(HubDownload, WithoutLinksTheBlobMovesIntoTheSnapshot) {
    files = std::make_shared<NoLinks>();
    bytes = pattern_bytes(5000, 9);
    use_table();
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model(kId));
    const fs::path entry = repo() / "snapshots" / kCommit / "model.gguf";
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_TRUE(read_all(entry) == bytes);
    EXPECT_FALSE(fs::exists(blob()));
    EXPECT_EQ(corvane::find_in_hub_cache(cache(), kRepo, "main", "model.gguf"), entry);
    EXPECT_TRUE(manager->get_model_info(kId)->is_downloaded);
}

TEST_F(HubDownload, CancelStopsTheRangesAndKeepsThePartFile) {
    use_table();
    std::shared_ptr<corvane::ModelManager> manager;
    std::atomic<bool> once{true};
    cdn_hook = [&](const httplib::Request&, httplib::Response&) {
        if (once.exchange(false)) manager->cancel_download(kId);
        return false;
    };
    manager = make_manager();
    ASSERT_TRUE(manager->download_model(kId));
    ASSERT_TRUE(test_support::wait_until([&] { return events->named("model-download-cancelled").size() == 1; }));
    EXPECT_FALSE(fs::exists(blob()));
    EXPECT_TRUE(fs::exists(part()));
    EXPECT_TRUE(manager->active_downloads()->value.empty());
    EXPECT_FALSE(manager->get_model_info(kId)->is_downloading);
    for (const auto& name : event_names()) EXPECT_NE(name, "model-download-complete");

    ASSERT_TRUE(manager->download_model(kId));
    EXPECT_TRUE(read_all(blob()) == bytes);
}

TEST(HubProgress, EmitsAtStartEvery100MsAtTheTotalAndAtTheEnd) {
    auto clock = std::make_shared<test_support::SteppingClock>();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::vector<double> percent;
    corvane::HubProgressReporter r("m", clock, [&](const common::ojson& j) {
        EXPECT_EQ(j["model_id"], "m");
        seen.emplace_back(j["downloaded"].get<std::uint64_t>(), j["total"].get<std::uint64_t>());
        percent.push_back(j["percentage"].get<double>());
    });
    r.on_start(1000, "model.gguf");
    r.on_bytes(100);                                // within 100 ms: quiet
    clock->advance(std::chrono::milliseconds(99));
    r.on_bytes(100);                                // still quiet
    clock->advance(std::chrono::milliseconds(1));
    r.on_bytes(100);                                // 100 ms since the start
    r.on_bytes(700);                                // reaches the total
    r.on_bytes(50);                                 // above it: still due
    r.on_finish();                                  // the larger of the two
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                        {0, 1000}, {300, 1000}, {1000, 1000}, {1050, 1000}, {1050, 1050}}));
    EXPECT_EQ(percent.front(), 0.0);
    EXPECT_EQ(percent[1], 30.0);
    EXPECT_EQ(percent.back(), 100.0);

    // An empty file: 0 of 0 at 0 %.
    seen.clear();
    percent.clear();
    corvane::HubProgressReporter empty("m", clock, [&](const common::ojson& j) {
        seen.emplace_back(j["downloaded"].get<std::uint64_t>(), j["total"].get<std::uint64_t>());
        percent.push_back(j["percentage"].get<double>());
    });
    empty.on_start(0, "empty");
    empty.on_bytes(0);
    empty.on_finish();
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(percent, (std::vector<double>{0.0, 0.0}));
}

TEST(HubPathChecks, ValuesThatNamePaths) {
    for (const char* ok : {"main", "refs/pr/1", "onnx/model.onnx", "a.b-c_d"}) EXPECT_TRUE(corvane::is_safe_relative_path(ok)) << ok;
    for (const char* bad : {"", "/abs", "a//b", "a/", ".", "..", "a/../b", "a\\b", "./a"})
        EXPECT_FALSE(corvane::is_safe_relative_path(bad)) << bad;
    EXPECT_FALSE(corvane::is_safe_relative_path(std::string_view("a\0b", 3)));
    EXPECT_TRUE(corvane::is_commit_id(kCommit));
    EXPECT_TRUE(corvane::is_commit_id(std::string(64, 'f')));
    for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(40, 'g'), std::string(40, 'A')})
        EXPECT_FALSE(corvane::is_commit_id(bad)) << bad;
    EXPECT_TRUE(corvane::is_safe_etag("b10b5eed-1.x_y"));
    for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a b", std::string(129, 'a'), "a\\b"})
        EXPECT_FALSE(corvane::is_safe_etag(bad)) << bad;
}

} // namespace
} // namespace download_test
