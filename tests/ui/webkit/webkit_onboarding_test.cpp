// First run in the real main window over the program's command table, on a fresh data folder, with
// the native speech library of this build (it runs no published GGUF architecture, so not the
// default model's either):
// onboarding fetches the built-in ONNX model in its place from the model host, a loopback HTTPS
// server that serves a small Parakeet folder as the model's archive, installs and selects it and
// moves on to the pages. The default model is never asked for, from the model host or the hub.
// This window set has no recording manager, so the microphone step finds no microphone and the
// user goes on with "Continue anyway".
#include "webkit_pages.h"

#include "catalog/bundled.h"
#include "kestrune/native/library.h"
#include "catalog/builtin_models.h"
#include "managers/model/default_model_download.h"
#include "managers/model/download_settings.h"
#include "managers/model/runnable.h"
#include "managers/model/sha256.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/https_server.h"
#include "support/model_folder.h"
#include "support/native_testbuild.h"
#include "support/page_assets.h"

#include <fmt/core.h>

#include <algorithm>
#include <fstream>

namespace corvane::webkit_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kOnnxModel = "parakeet-tdt-0.6b-v3";
constexpr const char* kHubHost = "hub.vemtra.test";

// A gzip-compressed tar of the generated Parakeet folder, made by tar itself.
std::string parakeet_archive(const fs::path& work) {
    const fs::path tgz = work / "parakeet.tar.gz";
    test_support::ChildProcess tar({"/usr/bin/tar", "-czf", tgz.string(), "-C", test_support::fixtures_dir().string(), "parakeet"},
                                   {}, work);
    EXPECT_EQ(tar.wait(60s), std::optional<int>(0)) << tar.err();
    return test_support::read_text(tgz);
}

// The path of a download address on its host.
std::string path_of(std::string_view url) {
    const std::string host = url_host(url);
    return std::string(url.substr(url.find(host) + host.size()));
}

class WebkitOnboarding : public WebkitPages {
protected:
    // The native speech library of this build, the one the program loads from beside itself.
    static void SetUpTestSuite() {
        kestrune::native::set_library_path(test_support::native_shipped_path());
        ASSERT_FALSE(kestrune::native::library_error().has_value()) << *kestrune::native::library_error();
    }

    void SetUp() override {
        WebkitPages::SetUp();
        ASSERT_FALSE(get_settings().onboarding_completed) << "the data folder is not fresh";
        ASSERT_TRUE(native_architectures_of_loaded_library().listed)
            << "this build's native library runs every architecture, the default model's too";
        archive = parakeet_archive(work.path());
        // The program's own model table; only the ONNX model's archive is the test's, with its digest.
        auto table = builtin_models();
        auto row = std::find_if(table.begin(), table.end(), [](const ModelInfo& m) { return m.id == kOnnxModel; });
        ASSERT_NE(row, table.end());
        ASSERT_TRUE(row->source.url());
        archive_path = path_of(row->source.url()->url);
        row->source = ModelSource{ModelSource::Url{row->source.url()->url, sha256_hex(archive)}};
        host.get(archive_path, [this](const httplib::Request& q, httplib::Response& r) { test_support::serve_bytes(q, r, archive); });

        auto downloads = std::make_shared<DownloadSettings>(DownloadSettings::defaults());
        downloads->http.ca_file = ca.cert_file();
        downloads->http.connect_to = {host.connect_to(model_host), hub.connect_to(kHubHost)};
        ModelManagerOptions o;
        o.dirs = AppDirs{data.path(), std::nullopt};
        o.hub_cache_dir = work / "hub-cache";
        o.hub_endpoint = fmt::format("https://{}", kHubHost);
        o.downloads = std::move(downloads);
        o.model_table = std::move(table);
        models = std::move(o); // what the native library runs is the loaded library's own answer
    }

    std::optional<std::string> stored_selected_model() {
        std::ifstream in(data / "settings_store.json");
        const auto json = common::ojson::parse(in, nullptr, false);
        if (json.is_discarded() || !json.contains("settings")) return std::nullopt;
        return json["settings"].value("selected_model", "");
    }

    test_support::TempDir work;
    test_support::TestCa ca{work.path()};
    const std::string model_host = url_host(kModelHostBase);
    test_support::HttpsServer host{ca, {model_host}};
    test_support::HttpsServer hub{ca, {kHubHost}};
    std::string archive, archive_path;
};

TEST_F(WebkitOnboarding, AFreshUserGetsTheBuiltInOnnxModelInstalledAndSelectedAndNeverTheGgufDefault) {
    test_support::PageAssets pages;
    pages.add("/test-locate.js", std::string(kLocator));
    pages.instrument("/index.html", "/test-locate.js");
    run(
        [&](shell::App& app) {
            auto main = app.get_window("main");
            ASSERT_TRUE(main && main->show());
            // The microphone step finds no microphone here and offers to go on, as to any user without one.
            const common::ojson go_on = locate(*main, "button", "Continue anyway");
            ASSERT_TRUE(go_on.is_object()) << "the microphone step never offered to go on";
            EXPECT_TRUE(click(*main, go_on));
            EXPECT_TRUE(called("main initialize_shortcuts")) << "onboarding never ended";
            EXPECT_TRUE(locate(*main, R"([data-section="home"])").is_object()) << "the pages never showed";
        },
        pages.provider());

    const auto made = calls_made();
    const auto at = [&](std::string_view command) {
        return std::find(made.begin(), made.end(), fmt::format("main {}", command)) - made.begin();
    };
    ASSERT_LT(at("get_first_run_model"), std::ssize(made));
    EXPECT_LT(at("get_first_run_model"), at("download_model"));
    EXPECT_LT(at("download_model"), at("set_active_model"));
    EXPECT_LT(at("set_active_model"), at("initialize_shortcuts"));
    EXPECT_EQ(at("download_default_model"), std::ssize(made)) << "the default download was started";

    const auto asked = host.requests();
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& q) { return q.path == archive_path; }))
        << "the ONNX model's archive was never fetched";
    // Nothing else: neither the default model's file nor the companions beside it.
    const std::string& gguf = force_bundled_model_descriptor().filename;
    for (const auto& q : asked) {
        EXPECT_EQ(q.path, archive_path);
        EXPECT_EQ(q.path.find(gguf), std::string::npos) << q.path;
    }
    EXPECT_EQ(hub.request_count(), 0u);

    const ModelInfo installed = *std::find_if(models->model_table->begin(), models->model_table->end(),
                                              [](const ModelInfo& m) { return m.id == kOnnxModel; });
    const fs::path folder = data / "models" / installed.filename;
    ASSERT_TRUE(fs::is_directory(folder)) << "no model folder " << folder;
    for (const auto* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"})
        EXPECT_EQ(test_support::read_text(folder / name), test_support::read_text(test_support::fixtures_dir() / "parakeet" / name)) << name;
    EXPECT_TRUE(test_support::eventually([&] { return stored_selected_model() == std::string(kOnnxModel); }, kWait))
        << "settings_store.json selects " << stored_selected_model().value_or("nothing");
}

} // namespace
} // namespace corvane::webkit_test
