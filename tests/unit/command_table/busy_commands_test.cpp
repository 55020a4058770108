// Asynchronous commands that wait a long time never hold up a dictation: with as many downloads
// held open by a slow model host as the task pool has workers (at least eight), a dictation is
// still delivered and cancel_download still answers.
#include "actions/transcribe_action.h"
#include "common/thread_pool.h"
#include "command_table/registry.h"
#include "managers/model/download_settings.h"
#include "managers/model/model_manager.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/dictation_rig.h"
#include "support/https_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using common::ojson;

constexpr const char* kHost = "models.vemtra.test";

// As many downloads as the task pool has workers, and at least eight.
std::size_t held_downloads() { return std::max<std::size_t>(8, common::task_pool().size()); }

// A model host whose answers wait until the test lets them go.
class HoldingHost {
public:
    HoldingHost() {
        server_.get("/hold/.*", [this](const httplib::Request&, httplib::Response& r) {
            std::unique_lock lock(mu_);
            cv_.wait_for(lock, 60s, [&] { return released_; });
            r.status = 404;
        });
    }
    ~HoldingHost() { release(); }
    void release() {
        {
            std::lock_guard lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }
    std::size_t requests() const { return server_.request_count(); }
    std::shared_ptr<DownloadSettings> downloads() const {
        auto s = std::make_shared<DownloadSettings>(DownloadSettings::defaults());
        s->http.ca_file = ca_.cert_file();
        s->http.connect_to = {server_.connect_to(kHost)};
        return s;
    }

private:
    test_support::TempDir dir_;
    test_support::TestCa ca_{dir_.path()};
    // It holds every download open at once, however many cores the machine has.
    test_support::HttpsServer server_{ca_, {kHost}, held_downloads()};
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

ModelInfo held_model(std::size_t i) {
    ModelInfo m;
    m.id = fmt::format("held-{}", i);
    m.name = m.id;
    m.filename = m.id + ".bin";
    m.source = ModelSource{ModelSource::Url{fmt::format("https://{}/hold/{}", kHost, i), std::nullopt}};
    return m;
}

TEST(BusyCommands, DownloadsHeldOpenDoNotHoldUpADictation) {
    HoldingHost host;
    const std::size_t held = held_downloads();

    test_support::DictationRigOptions options;
    options.configure = [](shell::AppBuilder& b) { b.invoke_handler(ipc::invoke_handler); };
    test_support::DictationRig rig(options);
    ModelManagerOptions mo;
    mo.dirs.data_dir = rig.dir / "data";
    mo.dirs.resource_dir = test_support::source_dir();
    mo.downloads = host.downloads();
    mo.model_table = std::vector<ModelInfo>{};
    for (std::size_t i = 0; i < held; ++i) mo.model_table->push_back(held_model(i));
    mo.native_architectures = kestrune::native::SupportedArchitectures{};
    auto models = ModelManager::create(mo);
    ASSERT_TRUE(models) << models.error();
    rig.app().manage<ModelManager>(*models);
    rig.change_settings([](AppSettings& s) { s.selected_model = "scripted"; });
    rig.host->on_main([&] {
        shell::WindowConfig main;
        main.label = "main";
        main.visible = false;
        ASSERT_TRUE(rig.app().create_window(main));
    });

    std::vector<std::future<ojson>> downloads;
    for (std::size_t i = 0; i < held; ++i)
        downloads.push_back(rig.driver().invoke("main", "download_model", {{"modelId", held_model(i).id}}));
    ASSERT_TRUE(test_support::wait_until([&] { return host.requests() == held; }, 30s)) << host.requests();

    auto cancel = rig.driver().invoke("main", "cancel_download", {{"modelId", held_model(0).id}});
    ASSERT_EQ(cancel.wait_for(20s), std::future_status::ready) << "cancel_download waits behind the downloads";
    EXPECT_EQ(cancel.get()["status"], "ok");

    rig.script->text = "hello world";
    transcribe_start(rig.app(), "transcribe");
    rig.speak();
    transcribe_stop(rig.app(), "transcribe", false);
    EXPECT_TRUE(rig.wait_processing_finished()) << "the stop pipeline waits behind the downloads";
    EXPECT_EQ(rig.desktop->text(rig.editor), "hello world");

    host.release();
    for (auto& d : downloads) EXPECT_EQ(d.wait_for(60s), std::future_status::ready);
}

} // namespace
