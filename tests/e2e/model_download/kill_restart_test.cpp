// The first-run download of the default model in a real process killed with -9 in the middle of
// the transfer: the next process resumes from the partial file and installs the model with the
// right digest. The child is this test program started again with VEMTRA_DOWNLOAD_CHILD set.
#include "catalog/bundled.h"
#include "managers/model/default_model_download.h"
#include "managers/model/download_settings.h"
#include "managers/model/model_manager.h"
#include "managers/model/sha256.h"
#include "settings/settings.h"

#include "support/child_process.h"
#include "support/https_server.h"
#include "support/paths.h"
#include "support/pattern_bytes.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
constexpr const char* kHost = "models.vemtra.test";
constexpr const char* kChildVariable = "VEMTRA_DOWNLOAD_CHILD";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The child's whole life: one download_default_model with the settings in the file named by the
// variable; the exit code says whether it installed the model.
int run_child(const std::string& config_file) {
    auto config = nlohmann::json::parse(read_all(config_file));
    const fs::path data = config["data"].get<std::string>();
    corvane::open_settings_store(data, {nullptr, std::chrono::milliseconds(100), data / "keys" / "settings.key"});
    auto downloads = std::make_shared<corvane::DownloadSettings>(corvane::DownloadSettings::defaults());
    downloads->http.ca_file = config["ca"].get<std::string>();
    downloads->http.connect_to = {config["connect_to"].get<std::string>()};
    downloads->default_model_host_url = config["url"].get<std::string>();
    corvane::ModelManagerOptions o;
    o.dirs = corvane::AppDirs{data, std::nullopt};
    o.hub_cache_dir = data / "hub";
    o.downloads = downloads;
    auto manager = corvane::ModelManager::create(std::move(o));
    if (!manager) return 3;
    auto descriptor = corvane::force_bundled_model_descriptor();
    descriptor.size_bytes = config["size"].get<std::uint64_t>();
    descriptor.sha256 = config["sha256"].get<std::string>();
    descriptor.extra_files.clear();
    auto r = corvane::download_default_model(**manager, descriptor);
    std::fprintf(stdout, "%s\n", r ? "installed" : r.error().c_str());
    std::fflush(stdout);
    corvane::close_settings_store();
    return r && *r ? 0 : 1;
}

// Runs before the tests when this program is the child.
[[maybe_unused]] const bool g_is_child = [] {
    if (const char* config = std::getenv(kChildVariable)) std::_Exit(run_child(config));
    return false;
}();

TEST(ModelDownloadKill, KilledMidTransferThenResumedByTheNextProcess) {
    test_support::TempDir dir;
    test_support::TestCa ca(dir.path());
    test_support::HttpsServer host(ca, {kHost});
    const std::string model = test_support::pattern_bytes(4 * 1024 * 1024);
    const auto& real = corvane::force_bundled_model_descriptor();
    std::atomic<bool> slow{true};
    host.get("/models/.*", [&](const httplib::Request& q, httplib::Response& r) {
        if (!slow) return test_support::serve_bytes(q, r, model);
        test_support::Drip how; // a slow line: the child is killed while it drips
        how.chunk = 16 * 1024;
        how.pause = std::chrono::milliseconds(20);
        test_support::drip(r, model, how);
    });
    const fs::path data = dir / "data";
    const fs::path config = dir / "child.json";
    std::ofstream(config) << nlohmann::json{{"data", data.string()},
                                            {"ca", ca.cert_file().string()},
                                            {"connect_to", host.connect_to(kHost)},
                                            {"url", fmt::format("https://{}/models/{}", kHost, real.filename)},
                                            {"size", model.size()},
                                            {"sha256", corvane::sha256_hex(model)}}
                                 .dump();
    const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string()};
    const fs::path partial = data / "models" / "default" / (real.filename + ".partial");
    const fs::path installed = data / "models" / "default" / real.filename;

    {
        test_support::ChildProcess child(argv, {{kChildVariable, config.string()}}, dir.path());
        ASSERT_TRUE(test_support::eventually([&] {
            std::error_code ec;
            return fs::file_size(partial, ec) >= 256 * 1024 && !ec;
        })) << child.err();
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), -1);
    }
    const auto kept = fs::file_size(partial);
    EXPECT_LT(kept, model.size());
    EXPECT_TRUE(read_all(partial) == model.substr(0, kept));
    EXPECT_FALSE(fs::exists(installed));

    slow = false;
    test_support::ChildProcess again(argv, {{kChildVariable, config.string()}}, dir.path());
    ASSERT_EQ(again.wait(std::chrono::seconds(120)), 0) << again.out() << again.err();
    EXPECT_EQ(again.out(), "installed\n");
    EXPECT_EQ(host.requests().back().range, fmt::format("bytes={}-", kept));
    EXPECT_EQ(corvane::sha256_hex(read_all(installed)), corvane::sha256_hex(model));
    EXPECT_EQ(read_all(installed.string() + ".verified"), corvane::sha256_hex(model));
    EXPECT_FALSE(fs::exists(partial));
}

} // namespace
