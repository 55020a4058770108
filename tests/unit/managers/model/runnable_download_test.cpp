// A download of a model this build cannot run is refused before anything is fetched: no request
// reaches the model host, the hub or its CDN, and no file or partial file appears.
#include "download_fixture.h"

#include "catalog/bundled.h"
#include "commands/models.h"
#include "catalog/builtin_models.h"
#include "managers/model/runnable.h"

namespace download_test {
namespace {

class RunnableDownload : public DownloadTest {
protected:
    const std::string bytes = pattern_bytes(4096);

    void SetUp() override {
        DownloadTest::SetUp();
        table = {url_model("ggml", "ggml.bin", https(kModelHost, "/files/ggml.bin"), corvane::sha256_hex(bytes))};
        auto serve = [this](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, bytes); };
        host.get(".*", serve);
        hub.get(".*", serve);
        cdn.get(".*", serve);
    }
    std::size_t requests() const { return host.request_count() + hub.request_count() + cdn.request_count(); }
    // Every file under the models folder and the hub cache.
    std::vector<fs::path> files_on_disk() const {
        std::vector<fs::path> out;
        for (const auto& root : {models(), cache()}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                if (!it->is_directory()) out.push_back(it->path());
        }
        return out;
    }
};

TEST_F(RunnableDownload, AModelThisBuildCannotRunIsRefusedBeforeAnyByte) {
    native_architectures.listed = std::vector<std::string>{"scripted"};
    auto manager = make_manager();
    corvane::ipc::State<corvane::ModelManager> state(manager);
    const std::string refused = "This model needs a speech engine that this build does not include.";
    for (const std::string& id : {std::string("ggml"), corvane::force_bundled_model_descriptor().registry_id()}) {
        SCOPED_TRACE(id);
        auto r = corvane::commands::download_model(state, id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused);
        EXPECT_FALSE(manager->get_model_info(id)->is_downloading);
    }
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(files_on_disk(), std::vector<fs::path>{});
    auto failed = events->named("model-download-failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].payload["error"], refused);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"model-download-failed", "model-download-failed"}));
}

TEST_F(RunnableDownload, TheSameModelDownloadsWhereTheLibraryRunsEveryArchitecture) {
    auto manager = make_manager();
    ASSERT_TRUE(manager->download_model("ggml"));
    EXPECT_EQ(read_all(models() / "ggml.bin"), bytes);
    EXPECT_GT(requests(), 0u);
}

} // namespace
} // namespace download_test

namespace download_test {
namespace {

// The first-run setup asks which model to download: the recommended built-in ONNX model when the
// default cannot run here, none (the default model's own download) when it can.
TEST_F(RunnableDownload, TheFirstRunModelFollowsWhatTheLibraryRuns) {
    table = corvane::builtin_models(https(kModelHost, "/models"));
    native_architectures.listed = std::vector<std::string>{"scripted"};
    auto limited = make_manager();
    auto offered = corvane::commands::get_first_run_model(corvane::ipc::State<corvane::ModelManager>(limited));
    ASSERT_TRUE(offered);
    auto json = corvane::ipc::encode(*offered);
    EXPECT_EQ(json["id"], "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(json["engine_type"], "Parakeet");
    EXPECT_EQ(json["is_runnable"], true);
    EXPECT_EQ(json["is_directory"], true);

    native_architectures.listed.reset();
    auto full = make_manager();
    EXPECT_EQ(corvane::commands::get_first_run_model(corvane::ipc::State<corvane::ModelManager>(full)), std::nullopt);
    EXPECT_EQ(requests(), 0u);
}

} // namespace
} // namespace download_test
