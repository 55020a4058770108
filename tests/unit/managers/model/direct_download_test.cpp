// The direct-address road of the download pipeline against a loopback model host: resume rules,
// size and digest checks, cancellation, one download per model, and the events in their order.
#include "download_fixture.h"

#include "common/json_out.h"

#include "support/log_capture.h"
#include "support/write_failures.h"
#include "support/wait.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace download_test {
namespace {

using Route = std::function<void(const httplib::Request&, httplib::Response&, const std::string& body)>;

// Answers the whole body with 200, whatever Range the request carries.
void whole_body(const httplib::Request&, httplib::Response& r, const std::string& body) {
    r.status = 200;
    r.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
        else sink.done();
        return true;
    });
}

// A 206 with the given Content-Range and payload, sent chunked (no Content-Length).
Route partial_answer(std::string content_range, std::function<std::string(const std::string&)> payload) {
    return [content_range, payload](const httplib::Request&, httplib::Response& r, const std::string& body) {
        r.status = 206;
        r.set_header("Content-Range", content_range);
        auto bytes = std::make_shared<std::string>(payload(body));
        r.set_chunked_content_provider("application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
            if (offset < bytes->size()) sink.write(bytes->data() + offset, bytes->size() - offset);
            else sink.done();
            return true;
        });
    };
}

class DirectDownload : public DownloadTest {
protected:
    const std::string body = pattern_bytes(50'000);
    Route route = [](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        test_support::serve_bytes(q, r, b);
    };

    void SetUp() override {
        DownloadTest::SetUp();
        table.push_back(url_model("tiny", "tiny.bin", https(kModelHost, "/files/tiny.bin"), corvane::sha256_hex(body)));
        host.get("/files/tiny.bin", [this](const httplib::Request& q, httplib::Response& r) { route(q, r, body); });
    }
    fs::path model_path() const { return models() / "tiny.bin"; }
    fs::path partial_path() const { return models() / "tiny.bin.partial"; }
    std::vector<std::optional<std::string>> ranges_asked() const {
        std::vector<std::optional<std::string>> out;
        for (const auto& q : host.requests()) out.push_back(q.range);
        return out;
    }
};

TEST_F(DirectDownload, TransferTable) {
    struct Case {
        const char* name;
        std::size_t partial; // bytes of the body already in the partial file
        Route route;         // empty: ranges honoured
        std::string error;   // empty: success
        bool partial_stays;
        std::vector<std::optional<std::string>> ranges;
    };
    const std::string tiny_digest = corvane::sha256_hex(body);
    const std::vector<Case> cases = {
        {"fresh", 0, {}, "", false, {std::nullopt}},
        {"resume by 206", 20'000, {}, "", false, {"bytes=20000-"}},
        {"200 to a resume restarts", 20'000, whole_body, "", false, {"bytes=20000-", std::nullopt}},
        {"206 from another offset restarts", 20'000,
         [](const httplib::Request& q, httplib::Response& r, const std::string& b) {
             if (q.has_header("Range")) return partial_answer("bytes 10000-49999/50000", [](const std::string& x) {
                 return x.substr(10'000);
             })(q, r, b);
             test_support::serve_bytes(q, r, b);
         },
         "", false, {"bytes=20000-", std::nullopt}},
        {"416 to a whole partial file installs it", 50'000, {}, "", false, {"bytes=50000-"}},
        {"no length skips the size check", 0, whole_body, "", false, {std::nullopt}},
        {"longer than its range says", 20'000,
         partial_answer("bytes 20000-49999/50000", [](const std::string& b) { return b.substr(20'000) + "extra"; }),
         "Download incomplete: expected 50000 bytes, got 50005 bytes", false, {"bytes=20000-"}},
        {"404", 0,
         [](const httplib::Request&, httplib::Response& r, const std::string&) { r.status = 404; },
         "Failed to download model: HTTP 404 Not Found", false, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        if (c.partial) write_bytes(partial_path(), body.substr(0, c.partial));
        route = c.route ? c.route : [](const httplib::Request& q, httplib::Response& r, const std::string& b) {
            test_support::serve_bytes(q, r, b);
        };
        const auto asked_before = host.request_count();
        auto manager = make_manager();
        auto r = manager->download_model("tiny");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(read_all(model_path()) == body);
            EXPECT_FALSE(fs::exists(partial_path()));
            EXPECT_TRUE(manager->get_model_info("tiny")->is_downloaded);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(fs::exists(partial_path()), c.partial_stays);
            EXPECT_FALSE(fs::exists(model_path()));
        }
        auto all = ranges_asked();
        EXPECT_EQ(std::vector(all.begin() + static_cast<long>(asked_before), all.end()), c.ranges);
        EXPECT_FALSE(manager->get_model_info("tiny")->is_downloading);
        EXPECT_TRUE(manager->active_downloads()->value.empty());
    }
}

// Answers a ranged request with 416 (naming the file's length when given), anything else with the
// bytes.
Route refuse_ranges(std::optional<std::string> content_range) {
    return [content_range](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        if (!q.has_header("Range")) return test_support::serve_bytes(q, r, b);
        r.status = 416;
        if (content_range) r.set_header("Content-Range", *content_range);
    };
}

// A 416 to a resumed download: the partial file is checked against the length the server names
// and the digest; a whole file is installed without a second request, anything else is removed
// and the download starts again.
TEST_F(DirectDownload, APartialFileTheServerWillNotContinueIsCheckedFirst) {
    struct Case {
        const char* name;
        std::string partial;
        std::optional<std::string> content_range;
        bool digest; // the source names the digest
        std::vector<std::optional<std::string>> ranges;
    };
    const std::string wrong = std::string(body.size(), 'x');
    const std::vector<Case> cases = {
        {"whole, length named", body, "bytes */50000", true, {"bytes=50000-"}},
        {"whole, no length named", body, std::nullopt, true, {"bytes=50000-"}},
        {"whole, no digest", body, "bytes */50000", false, {"bytes=50000-"}},
        {"longer than the file", body + "extra", "bytes */50000", true, {"bytes=50005-", std::nullopt}},
        {"same length, other bytes", wrong, "bytes */50000", true, {"bytes=50000-", std::nullopt}},
        {"other bytes, no length named", wrong, std::nullopt, true, {"bytes=50000-", std::nullopt}},
        {"nothing to check it by", body, std::nullopt, false, {"bytes=50000-", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        write_bytes(partial_path(), c.partial);
        table.front().source = ModelSource{ModelSource::Url{https(kModelHost, "/files/tiny.bin"),
                                                            c.digest ? std::optional(corvane::sha256_hex(body)) : std::nullopt}};
        route = refuse_ranges(c.content_range);
        events->clear();
        const auto asked_before = host.request_count();
        auto manager = make_manager();
        auto r = manager->download_model("tiny");
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(read_all(model_path()) == body);
        EXPECT_FALSE(fs::exists(partial_path()));
        EXPECT_TRUE(manager->get_model_info("tiny")->is_downloaded);
        auto all = ranges_asked();
        EXPECT_EQ(std::vector(all.begin() + static_cast<long>(asked_before), all.end()), c.ranges);
        EXPECT_EQ(event_names().back(), "model-download-complete");
        EXPECT_EQ(events->named("model-download-progress").back().payload["downloaded"], 50'000);
    }
}

// A body that cannot fit writes nothing that stays: an announced length is checked before anything
// is written, against the model table's size (with a margin) and the free space; a body without
// an announced length is stopped at the model's size.
TEST_F(DirectDownload, ABodyThatCannotFitLeavesNothing) {
    // A file layer on a disk with 1000 bytes free.
    class SmallDisk final : public common::FileLayer {
    public:
        common::Result<std::uint64_t> free_space(const fs::path&) override { return 1000; }
    };
    // 64 KiB blocks of 'x', for at most 64 MiB.
    auto blocks = [](std::size_t offset, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'x');
        return offset < (64u << 20) && sink.write(block.data(), block.size());
    };
    host.get("/files/huge.bin", [blocks](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(10'000'000'000, "application/octet-stream",
                               [blocks](std::size_t offset, std::size_t, httplib::DataSink& sink) { return blocks(offset, sink); });
    });
    host.get("/files/endless.bin", [blocks](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/octet-stream", blocks);
    });
    for (const char* id : {"huge", "endless"}) {
        ModelInfo m = url_model(id, fmt::format("{}.bin", id), https(kModelHost, fmt::format("/files/{}.bin", id)), std::nullopt);
        m.size_mb = 1;
        table.push_back(m);
    }
    struct Case {
        const char* id;
        bool small_disk;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"huge", false, "The server announced 10.0 GB for model huge, far more than the model's size; nothing was downloaded"},
        {"endless", false, "The server sent more than the model's size for model endless"},
        {"tiny", true, "Not enough disk space to download model tiny: 50.0 KB needed, 1.0 KB free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        files = c.small_disk ? std::make_shared<SmallDisk>() : common::real_file_layer();
        auto manager = make_manager();
        auto r = manager->download_model(c.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(models() / fmt::format("{}.bin.partial", c.id)));
        EXPECT_FALSE(fs::exists(models() / fmt::format("{}.bin", c.id)));
    }
}

// A write that finds no room (here the file-size limit, as a full disk would) removes the partial
// file and names the room the file needs. Run in a child process, whose limit the test's own
// files do not meet.
TEST_F(DirectDownload, AFullDiskRemovesThePartialFileAndNamesTheSpaceNeeded) {
    // The child starts afresh: a forked copy of this process would wait for pool threads it lacks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string big = pattern_bytes(2'000'000);
    host.get("/files/big.bin", [big](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, big); });
    table.push_back(url_model("big", "big.bin", https(kModelHost, "/files/big.bin"), corvane::sha256_hex(big)));
    auto manager = make_manager();
    auto download_over_the_limit = [&] {
        test_support::FileSizeLimit limit(1 << 20); // a write past it fails with EFBIG
        auto r = manager->download_model("big");
        std::fprintf(stderr, "%s\n", r ? "downloaded" : r.error().c_str());
        const bool kept = fs::exists(models() / "big.bin.partial");
        if (kept) std::fprintf(stderr, "the partial file is kept\n");
        std::exit(!r && !kept ? 0 : 1);
    };
    EXPECT_EXIT(download_over_the_limit(), testing::ExitedWithCode(0),
                "Not enough disk space to download model big: 2.0 MB needed. The partial download was removed.");
}

// A server that stops sending in the middle of the body: the transfer fails once nothing has
// arrived for the stall limit (on the test's clock, which the stalled server moves), and the next
// download resumes from what arrived.
TEST_F(DirectDownload, AStalledServerFailsTheTransferAndTheNextRunResumes) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    route = [released, clock = clock](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        if (q.has_header("Range")) return test_support::serve_bytes(q, r, b);
        r.set_content_provider(b.size(), "application/octet-stream",
                               [released, clock, b](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset < 20'000) return sink.write(b.data() + offset, 20'000 - offset);
                                   // Stalled: time passes, nothing is sent.
                                   const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                                   while (!*released && std::chrono::steady_clock::now() < give_up) {
                                       clock->advance(std::chrono::seconds(1));
                                       std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                   }
                                   return false;
                               });
    };
    auto manager = make_manager();
    auto first = manager->download_model("tiny");
    *released = true;
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "the transfer stalled: nothing was received for 30 s");
    EXPECT_EQ(read_all(partial_path()), body.substr(0, 20'000));

    ASSERT_TRUE(manager->download_model("tiny"));
    EXPECT_TRUE(read_all(model_path()) == body);
    EXPECT_EQ(host.requests().back().range, "bytes=20000-");
}

TEST_F(DirectDownload, ResumedProgressCountsTheBytesOnDisk) {
    write_bytes(partial_path(), body.substr(0, 20'000));
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    auto p = progress();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.front(), (std::pair<std::uint64_t, std::uint64_t>(20'000, 50'000)));
    EXPECT_EQ(p.back(), (std::pair<std::uint64_t, std::uint64_t>(50'000, 50'000)));
    EXPECT_EQ(events->named("model-download-progress").back().payload["percentage"].get<double>(), 100.0);
}

TEST_F(DirectDownload, WithoutALengthTheLastEventSays100Percent) {
    route = whole_body;
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    auto e = events->named("model-download-progress");
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.front().payload["total"], 0);
    EXPECT_EQ(e.front().payload["percentage"].get<double>(), 0.0);
    EXPECT_EQ(e.back().payload["percentage"].get<double>(), 100.0);
}

// A file layer on which each written chunk takes 40 ms of the test clock.
class SlowWrites final : public common::FileLayer {
public:
    explicit SlowWrites(std::shared_ptr<test_support::SteppingClock> clock) : clock_(std::move(clock)) {}
    common::Status write_all(int fd, std::string_view data) override {
        clock_->advance(std::chrono::milliseconds(40));
        return FileLayer::write_all(fd, data);
    }

private:
    std::shared_ptr<test_support::SteppingClock> clock_;
};

TEST_F(DirectDownload, ProgressIsThrottledOnTheClock) {
    files = std::make_shared<SlowWrites>(clock);
    route = [](const httplib::Request&, httplib::Response& r, const std::string& b) {
        test_support::Drip how;
        how.chunk = 1000;
        how.pause = std::chrono::milliseconds(1);
        test_support::drip(r, b, how);
    };
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    auto e = events->named("model-download-progress");
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.front().payload["downloaded"], 0);
    EXPECT_EQ(e.back().payload["downloaded"], 50'000);
    // Between the first and the last, no two events closer than 100 ms.
    for (std::size_t i = 1; i + 1 < e.size(); ++i) EXPECT_GE(e[i].at - e[i - 1].at, std::chrono::milliseconds(100)) << i;
}

TEST_F(DirectDownload, ACutBodyFailsAndTheNextRunResumes) {
    route = [](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        test_support::Drip how;
        how.chunk = 5000;
        how.cut_after = 30'000;
        if (q.has_header("Range")) return test_support::serve_bytes(q, r, b);
        test_support::drip(r, b, how);
    };
    auto manager = make_manager();
    auto first = manager->download_model("tiny");
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find(kModelHost), std::string::npos) << first.error();
    const auto kept = fs::file_size(partial_path());
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 30'000u);
    EXPECT_TRUE(read_all(partial_path()) == body.substr(0, kept));

    ASSERT_TRUE(manager->download_model("tiny"));
    EXPECT_TRUE(read_all(model_path()) == body);
    EXPECT_EQ(host.requests().back().range, fmt::format("bytes={}-", kept));
}

TEST_F(DirectDownload, WrongDigestDeletesTheFile) {
    table.front().source = ModelSource{ModelSource::Url{https(kModelHost, "/files/tiny.bin"), std::string(64, 'a')}};
    auto manager = make_manager();
    auto r = manager->download_model("tiny");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Download verification failed for model tiny: file is corrupt. Please retry.");
    EXPECT_FALSE(fs::exists(partial_path()));
    EXPECT_FALSE(fs::exists(model_path()));
    EXPECT_EQ(event_names().back(), "model-verification-started");
}

TEST_F(DirectDownload, CancelBetweenChunksKeepsThePartialFileAndResumes) {
    std::shared_ptr<corvane::ModelManager> manager;
    std::atomic<bool> cancelled{false};
    route = [&](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        if (cancelled) return test_support::serve_bytes(q, r, b);
        test_support::Drip how;
        how.chunk = 1000;
        how.on_write = [&](std::size_t sent) {
            if (sent == 2000 && !cancelled.exchange(true)) manager->cancel_download("tiny");
        };
        test_support::drip(r, b, how);
    };
    manager = make_manager();
    test_support::LogCapture logs;
    auto r = manager->download_model("tiny");
    ASSERT_TRUE(r) << r.error();
    // cancel_download runs on the server's thread and may still be finishing.
    ASSERT_TRUE(test_support::wait_until([&] { return events->named("model-download-cancelled").size() == 1; }));
    auto infos = logs.messages(common::log::Level::Info, "corvane::managers::model");
    EXPECT_NE(std::ranges::find(infos, "Download cancelled for: tiny"), infos.end());
    // The cancel may come before the answer's head: then there is no partial file at all.
    const auto kept = fs::exists(partial_path()) ? fs::file_size(partial_path()) : 0;
    EXPECT_LE(kept, 2000u);
    EXPECT_FALSE(fs::exists(model_path()));
    EXPECT_FALSE(manager->get_model_info("tiny")->is_downloading);
    EXPECT_TRUE(manager->active_downloads()->value.empty());
    for (const auto& name : event_names()) EXPECT_NE(name, "model-download-complete");

    ASSERT_TRUE(manager->download_model("tiny"));
    EXPECT_TRUE(read_all(model_path()) == body);
    if (kept > 0) {
        EXPECT_EQ(host.requests().back().range, fmt::format("bytes={}-", kept));
    }
}

TEST_F(DirectDownload, ASecondCallForTheSameModelSendsNothing) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    route = [&](const httplib::Request& q, httplib::Response& r, const std::string& b) {
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::seconds(20), [&] { return release; });
        test_support::serve_bytes(q, r, b);
    };
    auto manager = make_manager();
    std::thread first([&] { EXPECT_TRUE(manager->download_model("tiny")); });
    ASSERT_TRUE(test_support::wait_until([&] { return host.request_count() == 1; }));
    EXPECT_TRUE(manager->get_model_info("tiny")->is_downloading);
    EXPECT_TRUE(manager->download_model("tiny")); // returns at once
    {
        std::lock_guard l(mu);
        release = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(host.request_count(), 1u);
    EXPECT_TRUE(read_all(model_path()) == body);
}

TEST_F(DirectDownload, AnInstalledModelOnlyLosesItsPartialFile) {
    write_bytes(model_path(), "installed");
    write_bytes(partial_path(), "stale");
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    EXPECT_EQ(read_all(model_path()), "installed");
    EXPECT_FALSE(fs::exists(partial_path()));
    EXPECT_EQ(host.request_count(), 0u);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(DirectDownload, EventOrderOfAFileModel) {
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("tiny"));
    auto names = event_names();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(names.front(), "model-download-progress");
    std::vector<std::string> tail(names.end() - 4, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                              "model-verification-completed", "model-download-complete"}));
    for (const auto& e : events->events())
        if (e.name != "model-download-progress") { EXPECT_EQ(e.payload, "tiny"); }
}

TEST_F(DirectDownload, RefusalsBeforeAnyRequest) {
    table.push_back(url_model("plain-http", "p.bin", "http://models.vemtra.test/p.bin", std::nullopt));
    table.push_back(url_model("climber", "../outside.bin", https(kModelHost, "/files/tiny.bin"), std::nullopt));
    ModelInfo local = url_model("local", "local.bin", "", std::nullopt);
    local.source = ModelSource{ModelSource::Local{}};
    table.push_back(local);
    auto manager = make_manager();
    struct Case {
        const char* id;
        std::string error;
    } cases[] = {
        {"nope", "Model not found: nope"},
        {"local", "No download source for model"},
        {"plain-http", "Model plain-http is offered neither over https nor with a SHA-256 to check it"},
        {"climber", "Model climber has a file name that is not a safe path"},
    };
    for (const auto& c : cases) {
        auto r = manager->download_model(c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(host.request_count(), 0u);
    EXPECT_FALSE(fs::exists(data / "outside.bin.partial"));
}

} // namespace
} // namespace download_test
