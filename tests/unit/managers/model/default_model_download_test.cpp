// The first-run download of the default model against a loopback model host: companions first,
// the main file resumed by its own rules, the digest, the marker and the hand-over.
#include "download_fixture.h"

#include "catalog/bundled.h"
#include "catalog/default_model.h"
#include "managers/model/default_model_download.h"

#include "support/wait.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace download_test {
namespace {

using corvane::BundledModelDescriptor;

class DefaultModelDownload : public DownloadTest {
protected:
    std::string main = pattern_bytes(300'000, 11);
    std::string license = "Licence text\n";
    std::string notice = "Notice text\n";
    BundledModelDescriptor descriptor;
    // The main file's route; empty: ranges honoured.
    std::function<void(const httplib::Request&, httplib::Response&)> main_route;
    std::string served_license, served_notice;

    void SetUp() override {
        DownloadTest::SetUp();
        descriptor = corvane::force_bundled_model_descriptor();
        descriptor.size_bytes = main.size();
        descriptor.sha256 = corvane::sha256_hex(main);
        descriptor.extra_files[0].size_bytes = license.size();
        descriptor.extra_files[0].sha256 = corvane::sha256_hex(license);
        descriptor.extra_files[1].size_bytes = notice.size();
        descriptor.extra_files[1].sha256 = corvane::sha256_hex(notice);
        served_license = license;
        served_notice = notice;
        default_model_host_url = https(kModelHost, "/models/" + descriptor.filename);
        host.get("/models/" + descriptor.filename, [this](const httplib::Request& q, httplib::Response& r) {
            if (main_route) return main_route(q, r);
            test_support::serve_bytes(q, r, main);
        });
        host.get("/models/" + descriptor.extra_files[0].dest, [this](const httplib::Request& q, httplib::Response& r) {
            test_support::serve_bytes(q, r, served_license);
        });
        host.get("/models/" + descriptor.extra_files[1].dest, [this](const httplib::Request& q, httplib::Response& r) {
            test_support::serve_bytes(q, r, served_notice);
        });
    }
    fs::path dir() const { return models() / "default"; }
    fs::path partial() const { return dir() / (descriptor.filename + ".partial"); }
    fs::path model() const { return dir() / descriptor.filename; }
    std::vector<std::optional<std::string>> main_requests() const {
        std::vector<std::optional<std::string>> out;
        for (const auto& q : host.requests())
            if (q.path.ends_with(descriptor.filename)) out.push_back(q.range);
        return out;
    }
};

TEST_F(DefaultModelDownload, InstallsMarksHandsOverAndSelects) {
    auto manager = make_manager();
    auto r = corvane::download_default_model(*manager, descriptor);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(read_all(model()) == main);
    EXPECT_EQ(read_all(dir() / (descriptor.filename + ".verified")), descriptor.sha256);
    EXPECT_EQ(read_all(dir() / descriptor.extra_files[0].dest), license);
    EXPECT_EQ(read_all(dir() / descriptor.extra_files[1].dest), notice);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(corvane::DEFAULT_MODEL_DOWNLOAD_RUNNING.load());

    const std::string id = descriptor.registry_id();
    EXPECT_TRUE(manager->get_model_info(id)->is_bundled);
    EXPECT_TRUE(manager->get_model_info(id)->is_downloaded);
    EXPECT_EQ(manager->bundled_model_path(id), model());
    EXPECT_EQ(corvane::get_settings().selected_model, id);
    auto p = progress("default-model-progress");
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.front(), (std::pair<std::uint64_t, std::uint64_t>(0, main.size())));
    EXPECT_EQ(p.back(), (std::pair<std::uint64_t, std::uint64_t>(main.size(), main.size())));
    EXPECT_EQ(event_names().back(), "models-updated");
    EXPECT_TRUE(events->named("models-updated").back().payload.is_null());

    // Verified already: no request at all, and the hand-over runs again.
    const auto asked = host.request_count();
    events->clear();
    EXPECT_EQ(corvane::download_default_model(*manager, descriptor), true);
    EXPECT_EQ(host.request_count(), asked);
    EXPECT_EQ(event_names(), std::vector<std::string>{"models-updated"});
}

TEST_F(DefaultModelDownload, MainFileTable) {
    const std::uint64_t size = main.size();
    auto whole_200 = [this](const httplib::Request&, httplib::Response& r) {
        r.status = 200;
        r.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset < main.size()) sink.write(main.data() + offset, std::min<std::size_t>(8192, main.size() - offset));
            else sink.done();
            return true;
        });
    };
    struct Case {
        const char* name;
        std::string partial; // before the call; empty: none
        std::function<void(const httplib::Request&, httplib::Response&)> route;
        std::string error;      // empty: installed; a trailing "*" matches a prefix
        std::optional<std::string> partial_after; // none: gone
        std::vector<std::optional<std::string>> ranges;
    };
    const std::string head = main.substr(0, 100'000);
    const std::vector<Case> cases = {
        {"resume by 206", head, {}, "", std::nullopt, {"bytes=100000-"}},
        {"200 to a resume starts over", head, whole_200, "", std::nullopt, {"bytes=100000-"}},
        {"206 from another offset starts over", head,
         [&](const httplib::Request& q, httplib::Response& r) {
             if (!q.has_header("Range")) return test_support::serve_bytes(q, r, main);
             r.status = 206;
             r.set_header("Content-Range", fmt::format("bytes 50000-{}/{}", size - 1, size));
             r.set_chunked_content_provider("application/octet-stream", [this](std::size_t off, httplib::DataSink& sink) {
                 if (off == 0) sink.write(main.data() + 50'000, main.size() - 50'000);
                 else sink.done();
                 return true;
             });
         },
         "", std::nullopt, {"bytes=100000-", std::nullopt}},
        {"416 deletes the partial file", head, [](const httplib::Request&, httplib::Response& r) { r.status = 416; },
         "The server couldn't resume the download. Retry to start it again.", std::nullopt, {"bytes=100000-"}},
        {"one byte too long", "", [&](const httplib::Request&, httplib::Response& r) { r.set_content(main + "x", "application/octet-stream"); },
         "The server sent more data than expected. Retry to start again.", std::nullopt, {std::nullopt}},
        {"short, with its own length", "",
         [&](const httplib::Request&, httplib::Response& r) { r.set_content(main.substr(0, size - 10), "application/octet-stream"); },
         fmt::format("The download stopped early ({} of {} bytes). Retry to continue where it stopped.", size - 10, size),
         main.substr(0, size - 10), {std::nullopt}},
        {"connection cut", "",
         [&](const httplib::Request&, httplib::Response& r) {
             test_support::Drip how;
             how.chunk = 10'000;
             how.cut_after = 120'000;
             test_support::drip(r, main, how);
         },
         "The download was interrupted (*", "", {std::nullopt}},
        {"404 leaves the partial file", head, [](const httplib::Request&, httplib::Response& r) { r.status = 404; },
         "The download server answered HTTP 404", head, {"bytes=100000-"}},
        {"partial longer than the model", main + "junk", {}, "", std::nullopt, {std::nullopt}},
        {"partial of exactly the size", main, {}, "", std::nullopt, {}},
        {"wrong digest", "",
         [&](const httplib::Request&, httplib::Response& r) {
             std::string bad = main;
             bad[1000] ^= 1;
             r.set_content(bad, "application/octet-stream");
         },
         "The downloaded file failed its integrity check and was deleted. Retry to download it again.", std::nullopt,
         {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        if (!c.partial.empty()) write_bytes(partial(), c.partial);
        main_route = c.route;
        const auto before = main_requests().size();
        auto manager = make_manager();
        auto r = corvane::download_default_model(*manager, descriptor);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(read_all(model()) == main);
            EXPECT_TRUE(fs::exists(dir() / (descriptor.filename + ".verified")));
        } else {
            ASSERT_FALSE(r);
            if (c.error.ends_with('*')) EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 1))) << r.error();
            else EXPECT_EQ(r.error(), c.error);
            EXPECT_FALSE(fs::exists(model()));
            EXPECT_FALSE(fs::exists(dir() / (descriptor.filename + ".verified")));
            if (!c.partial_after) EXPECT_FALSE(fs::exists(partial()));
            else if (!c.partial_after->empty()) EXPECT_TRUE(read_all(partial()) == *c.partial_after);
            else EXPECT_TRUE(fs::exists(partial()));
        }
        auto all = main_requests();
        EXPECT_EQ(std::vector(all.begin() + static_cast<long>(before), all.end()), c.ranges);
        EXPECT_FALSE(corvane::DEFAULT_MODEL_DOWNLOAD_RUNNING.load());
    }
}

TEST_F(DefaultModelDownload, CompanionFiles) {
    auto manager = make_manager();
    // A companion that fails its check stops everything before the main file.
    served_license = "Tampered licence\n";
    auto r = corvane::download_default_model(*manager, descriptor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The model's LICENSE failed its integrity check. Retry to download it again.");
    EXPECT_FALSE(fs::exists(dir() / descriptor.extra_files[0].dest));
    EXPECT_TRUE(main_requests().empty());

    // A present, matching companion is not fetched again; a present, wrong one is replaced.
    served_license = license;
    write_bytes(dir() / descriptor.extra_files[0].dest, license);
    write_bytes(dir() / descriptor.extra_files[1].dest, "stale notice");
    const auto before = host.requests().size();
    ASSERT_TRUE(corvane::download_default_model(*manager, descriptor));
    std::vector<std::string> paths;
    auto all = host.requests();
    for (auto i = before; i < all.size(); ++i) paths.push_back(all[i].path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/models/" + descriptor.extra_files[1].dest, "/models/" + descriptor.filename}));
    EXPECT_EQ(read_all(dir() / descriptor.extra_files[1].dest), notice);
}

TEST_F(DefaultModelDownload, ASecondCallWhileOneRunsAnswersFalse) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    main_route = [&](const httplib::Request& q, httplib::Response& r) {
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::seconds(20), [&] { return release; });
        test_support::serve_bytes(q, r, main);
    };
    auto manager = make_manager();
    std::thread first([&] { EXPECT_EQ(corvane::download_default_model(*manager, descriptor), true); });
    ASSERT_TRUE(test_support::wait_until([&] { return main_requests().size() == 1; }));
    EXPECT_EQ(corvane::download_default_model(*manager, descriptor), false);
    EXPECT_TRUE(corvane::get_default_model_status(*manager, descriptor).downloading);
    {
        std::lock_guard l(mu);
        release = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(main_requests().size(), 1u);
    EXPECT_TRUE(corvane::get_default_model_status(*manager, descriptor).installed);
}

TEST_F(DefaultModelDownload, StatusForTheSetupScreen) {
    write_bytes(partial(), main.substr(0, 1234));
    auto manager = make_manager();
    EXPECT_EQ(common::dump_compact(corvane::default_model_status_json(corvane::get_default_model_status(*manager, descriptor))),
              fmt::format(R"({{"installed":false,"shipped":false,"downloading":false,"downloaded_bytes":1234,)"
                          R"("total_bytes":{},"source_host":"models.vemtra.test"}})",
                          main.size()));
}

TEST(DefaultModelUrl, HostOrHub) {
    const std::string hub = "https://hub.example";
    EXPECT_EQ(corvane::default_model_url("https://dl.example/m/a.gguf", hub, "keldra/x", "abc", "LICENSE", "a.LICENSE.txt"),
              "https://dl.example/m/a.LICENSE.txt");
    EXPECT_EQ(corvane::default_model_url("  https://dl.example/m/a.gguf \n", hub, "keldra/x", "abc", "a.gguf", "a.gguf"),
              "https://dl.example/m/a.gguf");
    EXPECT_EQ(corvane::default_model_url("noslash", hub, "keldra/x", "abc", "LICENSE", "a.txt"), "a.txt");
    EXPECT_EQ(corvane::default_model_url(" \t", hub, "keldra/x", "abc", "LICENSE", "a.txt"),
              "https://hub.example/keldra/x/resolve/abc/LICENSE");
    EXPECT_EQ(corvane::url_host("https://dl.example/m/a.gguf"), "dl.example");
    EXPECT_EQ(corvane::url_host("https://dl.example"), "dl.example");
    EXPECT_EQ(corvane::url_host("dl.example/a"), "dl.example/a");
}

} // namespace
} // namespace download_test
