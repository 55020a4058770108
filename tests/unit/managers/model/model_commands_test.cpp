// The model command bodies over a real model manager and transcription manager: listing in the
// front end's JSON form, load state and selection, cancel, download failures, deletion, rescan,
// and the model licences.
#include "download_fixture.h"

#include "catalog/bundled.h"
#include "catalog/licenses.h"
#include "commands/models.h"
#include "managers/transcription/transcription_manager.h"

#include "support/log_capture.h"
#include "support/wait.h"

#include <atomic>

namespace download_test {
namespace {

class ModelCommand : public DownloadTest {
protected:
    std::shared_ptr<corvane::ModelManager> manager;
    std::shared_ptr<corvane::TranscriptionManager> transcription;

    void SetUp() override {
        DownloadTest::SetUp();
        table = {url_model("tiny", "tiny.bin", https(kModelHost, "/files/tiny.bin"), std::nullopt),
                 url_model("voice", "voice", https(kModelHost, "/files/voice.tar.gz"), std::nullopt, true)};
        host.get("/files/tiny.bin", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    }
    void start() {
        manager = make_manager();
        corvane::TranscriptionEnv env;
        env.events = events;
        env.settings = [] { return corvane::get_settings(); };
        env.start_idle_watcher = false;
        auto t = corvane::TranscriptionManager::create(corvane::model_manager_models(manager), std::move(env));
        ASSERT_TRUE(t) << t.error();
        transcription = *t;
    }
    corvane::ipc::State<corvane::ModelManager> M() const { return corvane::ipc::State<corvane::ModelManager>(manager); }
    corvane::ipc::State<corvane::TranscriptionManager> T() const {
        return corvane::ipc::State<corvane::TranscriptionManager>(transcription);
    }
    static void select(const std::string& id) {
        corvane::update_settings([&](corvane::AppSettings& s) { s.selected_model = id; });
    }
};

TEST_F(ModelCommand, ModelInfoInTheFrontEndsForm) {
    write_bytes(models() / "tiny.bin.partial", "12345");
    start();
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(*corvane::commands::get_model_info(M(), "tiny"))),
              R"({"id":"tiny","name":"tiny","description":"","filename":"tiny.bin",)"
              R"("source":{"Url":{"url":"https://models.vemtra.test/files/tiny.bin","sha256":null}},"size_mb":0,)"
              R"("is_downloaded":false,"is_downloading":false,"partial_size":5,"is_directory":false,)"
              R"("engine_type":"TranscribeCpp","accuracy_score":0.0,"speed_score":0.0,"supports_translation":false,)"
              R"("is_recommended":false,"supported_languages":[],"supports_language_selection":false,)"
              R"("is_custom":false,"is_bundled":false,"supports_streaming":false,"supports_language_detection":false,)"
              R"("is_runnable":true})");
    EXPECT_EQ(*corvane::commands::get_model_info(M(), "Tiny"), std::nullopt);
    EXPECT_EQ(*corvane::commands::get_model_info(M(), "tin"), std::nullopt);
    auto list = corvane::ipc::encode(*corvane::commands::get_available_models(M()));
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.size(), manager->get_available_models().size());
    for (const auto& m : list) EXPECT_EQ(m.size(), 22u);
}

TEST_F(ModelCommand, LoadStateAndSelection) {
    start();
    select("tiny");
    EXPECT_EQ(corvane::commands::is_model_loading(T()), true);
    EXPECT_EQ(*corvane::commands::get_transcription_model_status(T()), std::nullopt);
    EXPECT_EQ(*corvane::commands::get_current_model(), "tiny");

    struct Case {
        const char* id;
        std::string error;
    } cases[] = {{"ghost", "Model not found: ghost"}, {"voice", "Model not downloaded: voice"}};
    for (const auto& c : cases) {
        auto r = corvane::commands::set_active_model(M(), T(), c.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(*corvane::commands::get_current_model(), "tiny");
    }
    ASSERT_TRUE(transcription->try_begin_loading());
    auto busy = corvane::commands::set_active_model(M(), T(), "voice");
    transcription->finish_loading();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Model load already in progress");
}

TEST_F(ModelCommand, CancelOfAnUnknownDownload) {
    start();
    test_support::LogCapture logs;
    EXPECT_TRUE(corvane::commands::cancel_download(M(), "ghost"));
    auto cancelled = events->named("model-download-cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].payload, "ghost");
    EXPECT_EQ(logs.messages(common::log::Level::Warn, "corvane::managers::model"),
              std::vector<std::string>{"No active download found for: ghost"});
}

TEST_F(ModelCommand, AFailedDownloadIsAnnouncedOnce) {
    start();
    auto r = corvane::commands::download_model(M(), "tiny");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to download model: HTTP 404 Not Found");
    auto failed = events->named("model-download-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(common::dump_compact(failed[0].payload),
              R"({"error":"Failed to download model: HTTP 404 Not Found","model_id":"tiny"})");
}

TEST_F(ModelCommand, ACancelledDownloadAnswersNullAndAnnouncesNoFailure) {
    const std::string body = pattern_bytes(50'000);
    table.push_back(url_model("slow", "slow.bin", https(kModelHost, "/files/slow.bin"), std::nullopt));
    std::atomic<bool> cancelled{false};
    host.get("/files/slow.bin", [&](const httplib::Request&, httplib::Response& r) {
        test_support::Drip how;
        how.chunk = 1000;
        how.on_write = [&](std::size_t sent) {
            if (sent == 2000 && !cancelled.exchange(true)) {
                EXPECT_TRUE(corvane::commands::cancel_download(M(), "slow"));
            }
        };
        test_support::drip(r, body, how);
    });
    start();
    auto r = corvane::commands::download_model(M(), "slow");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(cancelled);
    // cancel_download runs on the server's thread and may still be finishing.
    ASSERT_TRUE(test_support::wait_until([&] { return events->named("model-download-cancelled").size() == 1; }));
    EXPECT_TRUE(events->named("model-download-failed").empty());
    EXPECT_FALSE(manager->get_model_info("slow")->is_downloaded);
}

TEST_F(ModelCommand, DeletingDirectAndCustomModels) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // below the models folder
        const char* id;
        std::string error;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"file and partial", {"tiny.bin", "tiny.bin.partial"}, "tiny", "", {}},
        {"only the partial file", {"tiny.bin.partial"}, "tiny", "", {}},
        {"nothing there", {}, "tiny", "No model files found to delete", {}},
        {"a folder model that is a plain file", {"voice"}, "voice", "No model files found to delete", {"voice"}},
        {"folder model", {"voice/model.onnx"}, "voice", "", {}},
        {"custom model", {"mine.bin"}, "mine", "", {}},
        {"unknown id", {}, "ghost", "Model not found: ghost", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        for (const auto& f : c.files) write_bytes(models() / f, "x");
        events->clear();
        start();
        auto r = corvane::commands::delete_model(M(), T(), c.id);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(models())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.left);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(events->named("model-deleted").size(), 1u);
            // A custom model leaves the registry; a table model stays, no longer downloaded.
            auto info = manager->get_model_info(c.id);
            if (std::string_view(c.id) == "mine") EXPECT_FALSE(info);
            else EXPECT_TRUE(info && !info->is_downloaded && info->partial_size == 0);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_TRUE(events->named("model-deleted").empty());
        }
    }
}

// A folder model that is a link to a folder elsewhere is listed as installed; deleting it removes
// the link and leaves the folder it points to.
TEST_F(ModelCommand, DeletingAFolderModelThatIsALinkRemovesOnlyTheLink) {
    const fs::path target = data / "elsewhere" / "voice-files";
    write_bytes(target / "model.onnx", "weights");
    fs::create_directories(models());
    fs::create_directory_symlink(target, models() / "voice");
    start();
    ASSERT_TRUE(manager->get_model_info("voice")->is_downloaded);
    auto r = corvane::commands::delete_model(M(), T(), "voice");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(models() / "voice")));
    EXPECT_EQ(read_all(target / "model.onnx"), "weights");
    EXPECT_EQ(events->named("model-deleted").size(), 1u);
    EXPECT_FALSE(manager->get_model_info("voice")->is_downloaded);
}

TEST_F(ModelCommand, DeletingTheSelectedModelUnloadsAndClearsTheSelectionFirst) {
    start();
    select("tiny");
    auto r = corvane::commands::delete_model(M(), T(), "tiny"); // it has no files
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No model files found to delete");
    EXPECT_EQ(*corvane::commands::get_current_model(), "");
    auto states = events->named("model-state-changed");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].payload["event_type"], "unloaded");

    // Another letter case is another model.
    select("tiny");
    events->clear();
    (void)corvane::commands::delete_model(M(), T(), "Tiny");
    EXPECT_EQ(*corvane::commands::get_current_model(), "tiny");
    EXPECT_TRUE(events->named("model-state-changed").empty());
}

TEST_F(ModelCommand, TheDefaultModelCannotBeDeleted) {
    start();
    const auto& d = corvane::force_bundled_model_descriptor();
    ASSERT_TRUE(manager->mark_bundled(d.registry_id()));
    manager->set_bundled_model(d.registry_id(), models() / "default" / d.filename);
    auto r = corvane::commands::delete_model(M(), T(), d.registry_id());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("{} is built into Vemtra and can't be deleted", manager->get_model_info(d.registry_id())->name));
}

TEST_F(ModelCommand, DeletingAHubModelRemovesItsWholeRepositoryFolder) {
    table.push_back(hub_model("acme/tiny/onnx/model.onnx", "acme/tiny", "main", "onnx/model.onnx"));
    const fs::path repo = cache() / "models--acme--tiny";
    const std::string commit(40, 'a');
    write_bytes(repo / "refs" / "main", commit);
    write_bytes(repo / "snapshots" / commit / "onnx" / "model.onnx", "weights");
    write_bytes(repo / "snapshots" / std::string(40, 'b') / "other.bin", "older revision");
    write_bytes(cache() / "models--acme--other" / "refs" / "main", commit);
    write_bytes(models() / "onnx" / "model.onnx.partial", "not looked at");
    start();
    ASSERT_TRUE(manager->get_model_info("acme/tiny/onnx/model.onnx")->is_downloaded);
    auto r = corvane::commands::delete_model(M(), T(), "acme/tiny/onnx/model.onnx");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(repo));
    EXPECT_TRUE(fs::exists(cache() / "models--acme--other"));
    EXPECT_TRUE(fs::exists(models() / "onnx" / "model.onnx.partial"));
    EXPECT_FALSE(manager->get_model_info("acme/tiny/onnx/model.onnx")->is_downloaded);
    EXPECT_EQ(events->named("model-deleted").size(), 1u);

    auto again = corvane::commands::delete_model(M(), T(), "acme/tiny/onnx/model.onnx");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No model files found to delete");
}

TEST_F(ModelCommand, RescanAddsModelsPlacedByHand) {
    start();
    write_bytes(models() / "mine.bin", "weights");
    manager->rescan_running()->store(true); // another rescan runs: this one does nothing
    ASSERT_TRUE(corvane::commands::rescan_local_models(M()));
    EXPECT_FALSE(manager->get_model_info("mine"));
    EXPECT_TRUE(events->named("models-updated").empty());

    manager->rescan_running()->store(false);
    test_support::LogCapture logs;
    ASSERT_TRUE(corvane::commands::rescan_local_models(M()));
    ASSERT_TRUE(manager->get_model_info("mine"));
    EXPECT_TRUE(manager->get_model_info("mine")->is_custom);
    EXPECT_EQ(events->named("models-updated").size(), 1u);
    EXPECT_FALSE(manager->rescan_running()->load());
    auto infos = logs.messages(common::log::Level::Info, "corvane::managers::model");
    EXPECT_NE(std::ranges::find(infos, "Model rescan discovered 1 new model(s)"), infos.end());
}

TEST(ModelCommandLicenses, FilterOrderAndAttribution) {
    auto model = [](std::string id, std::string name, std::optional<std::string> base, std::string license) {
        corvane::CatalogModel m;
        m.id = std::move(id);
        m.name = std::move(name);
        m.base_model = std::move(base);
        m.license = std::move(license);
        return m;
    };
    const std::string default_repo(corvane::DEFAULT_MODEL_REPO_ID);
    const std::vector<corvane::CatalogModel> catalog = {
        model("keldra/canary-180m-flash-gguf", "Canary 180M Flash", "nvidia/canary-180m-flash", "cc-by-4.0"),
        model("keldra/nc-gguf", "NC", std::nullopt, "cc-by-nc-4.0"),
        model("keldra/other-nvidia-gguf", "Other", std::nullopt, "nvidia-open-model-license"),
        model("keldra/plain-gguf", "Plain", std::nullopt, "mit"),
        model(default_repo, "Default", "nvidia/default", "nvidia-open-model-license"),
    };
    auto list = corvane::collect_model_licenses(catalog, default_repo);
    corvane::sort_model_licenses(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].repo_id, default_repo);
    EXPECT_TRUE(list[0].bundled);
    EXPECT_TRUE(list[0].attribution.ends_with(" Licensed by NVIDIA Corporation under the NVIDIA Open Model License."));
    EXPECT_EQ(list[1].attribution, "Canary 180M Flash is based on nvidia/canary-180m-flash (CC BY 4.0). Converted to GGUF "
                                   "by keldra (keldra/canary-180m-flash-gguf).");
    EXPECT_EQ(common::dump_compact(corvane::model_license_json(list[2])),
              R"({"repo_id":"keldra/plain-gguf","name":"Plain","base_model":null,"license":"mit",)"
              R"("license_url":"https://opensource.org/license/mit","attribution":"Plain is based on keldra/plain-gguf )"
              R"((MIT License). Converted to GGUF by keldra (keldra/plain-gguf).","bundled":false})");
}

TEST(ModelCommandLicenses, TheCompiledInCatalog) {
    auto first = corvane::ipc::encode(corvane::commands::get_model_licenses());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0]["repo_id"], corvane::force_bundled_model_descriptor().repo_id);
    EXPECT_EQ(first[0]["bundled"], true);
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i]["bundled"], false);
        EXPECT_NE(first[i]["license"], "nvidia-open-model-license");
    }
    for (const auto& l : first) EXPECT_EQ(l["license"].get<std::string>().find("-nc"), std::string::npos);
    EXPECT_EQ(corvane::ipc::encode(corvane::commands::get_model_licenses()), first);
}

} // namespace
} // namespace download_test
