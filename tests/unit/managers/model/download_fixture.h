#pragma once
// A model manager over temporary folders whose downloads go to loopback HTTPS servers for a model
// host, a hub endpoint and a CDN (certificates made by the test, real host names kept for TLS).
// Its model table is the test's own, its events are recorded and its clock moves only when a
// sleep or the test moves it.
#include "common/file_layer.h"
#include "common/json_out.h"
#include "managers/model/download_settings.h"
#include "managers/model/model_manager.h"
#include "managers/model/sha256.h"
#include "settings/settings.h"

#include "support/child_process.h"
#include "support/https_server.h"
#include "support/paths.h"
#include "support/pattern_bytes.h"
#include "support/recording_emitter.h"
#include "support/stepping_clock.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace download_test {

namespace fs = std::filesystem;
using corvane::ModelInfo;
using corvane::ModelSource;
using test_support::HttpsServer;

inline constexpr const char* kModelHost = "models.vemtra.test";
inline constexpr const char* kHubHost = "hub.vemtra.test";
inline constexpr const char* kCdnHost = "cdn.vemtra.test";

inline std::string https(const char* host, std::string_view path) { return fmt::format("https://{}{}", host, path); }

using test_support::pattern_bytes;

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline ModelInfo url_model(std::string id, std::string filename, std::string url, std::optional<std::string> sha256,
                           bool is_directory = false) {
    ModelInfo m;
    m.id = std::move(id);
    m.name = m.id;
    m.filename = std::move(filename);
    m.source = ModelSource{ModelSource::Url{std::move(url), std::move(sha256)}};
    m.is_directory = is_directory;
    return m;
}

inline ModelInfo hub_model(std::string id, std::string repo, std::string revision, std::string filename) {
    ModelInfo m;
    m.id = std::move(id);
    m.name = m.id;
    m.filename = std::move(filename);
    m.source = ModelSource{ModelSource::HuggingFace{std::move(repo), std::move(revision)}};
    return m;
}

// For a test that mounts a small disk of its own: in the test binary as started, the current test
// runs again in a copy under `unshare --mount`, so that what the copy mounts is its alone, and the
// copy's outcome is checked here. `in_copy` says the test goes on (this is the copy); `skip` that no
// mount namespace can be made here.
struct OwnMounts {
    bool in_copy = false;
    std::optional<std::string> skip;
};
inline OwnMounts run_with_own_mounts() {
    constexpr const char* kOwnMounts = "VEMTRA_TEST_OWN_MOUNTS";
    if (std::getenv(kOwnMounts)) return {true, std::nullopt};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = fs::read_symlink("/proc/self/exe");
    test_support::TempDir output;
    test_support::ChildProcess copy({"/usr/bin/unshare", "--mount", "--propagation", "private", self.string(),
                                     fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name())},
                                    {{kOwnMounts, "1"}}, output.path());
    const auto code = copy.wait(std::chrono::seconds(120));
    if (copy.err().find("unshare failed") != std::string::npos) return {false, "no mount namespace here: " + copy.err()};
    EXPECT_EQ(code, 0) << copy.out() << copy.err();
    return {};
}

class DownloadTest : public ::testing::Test {
protected:
    test_support::TempDir data, hub_home, ca_dir;
    test_support::TestCa ca{ca_dir.path()};
    HttpsServer host{ca, {kModelHost}};
    HttpsServer hub{ca, {kHubHost}};
    HttpsServer cdn{ca, {kCdnHost}};
    std::shared_ptr<test_support::SteppingClock> clock = std::make_shared<test_support::SteppingClock>();
    std::shared_ptr<test_support::RecordingEmitter> events = std::make_shared<test_support::RecordingEmitter>(clock);
    std::shared_ptr<common::FileLayer> files = common::real_file_layer();
    std::vector<ModelInfo> table;
    kestrune::native::SupportedArchitectures native_architectures; // every architecture unless a test narrows it
    std::string default_model_host_url = https(kModelHost, "/models/default.gguf");

    void SetUp() override {
        corvane::open_settings_store(data.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                   data / "keys" / "settings.key"});
    }
    void TearDown() override { corvane::close_settings_store(); }

    fs::path models() const { return data / "models"; }
    fs::path cache() const { return hub_home / "hub"; }

    std::shared_ptr<corvane::DownloadSettings> settings() const {
        auto s = std::make_shared<corvane::DownloadSettings>(corvane::DownloadSettings::defaults());
        s->http.user_agent = "Vemtra";
        s->http.timeout = std::chrono::seconds(60); // a safety net only: nothing waits that long
        s->http.ca_file = ca.cert_file();
        s->http.connect_to = {host.connect_to(kModelHost), hub.connect_to(kHubHost), cdn.connect_to(kCdnHost)};
        s->clock = clock;
        s->files = files;
        s->default_model_host_url = default_model_host_url;
        return s;
    }

    std::shared_ptr<corvane::ModelManager> make_manager() {
        corvane::ModelManagerOptions o;
        o.dirs = corvane::AppDirs{data.path(), std::nullopt};
        o.hub_cache_dir = cache();
        o.hub_endpoint = https(kHubHost, "");
        o.events = events;
        o.downloads = settings();
        o.model_table = table;
        o.native_architectures = native_architectures;
        auto r = corvane::ModelManager::create(std::move(o));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : nullptr;
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& e : events->events()) out.push_back(e.name);
        return out;
    }
    // The progress events as (downloaded, total).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress(std::string_view name = "model-download-progress") const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& e : events->named(name))
            out.emplace_back(e.payload["downloaded"].get<std::uint64_t>(), e.payload["total"].get<std::uint64_t>());
        return out;
    }
};

} // namespace download_test
