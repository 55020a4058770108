#pragma once
// A model manager on temporary folders with its own settings store.
#include "catalog/bundled.h"
#include "managers/model/model_manager.h"
#include "settings/settings.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace model_test {

namespace fs = std::filesystem;

inline void write(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class ManagerTest : public ::testing::Test {
protected:
    test_support::TempDir data, resources, hub;

    void SetUp() override {
        corvane::open_settings_store(data.path(), {std::make_shared<common::FakeClock>(), std::chrono::milliseconds(100),
                                                   data / "keys" / "settings.key"});
    }
    void TearDown() override { corvane::close_settings_store(); }

    fs::path models() const { return data / "models"; }
    fs::path resource(std::string_view name) const { return resources / "resources" / "models" / name; }

    corvane::ModelManagerOptions options() const {
        corvane::ModelManagerOptions o;
        o.dirs = corvane::AppDirs{data.path(), resources.path()};
        o.hub_cache_dir = hub.path();
        o.native_architectures = kestrune::native::SupportedArchitectures{}; // a library that runs every architecture
        return o;
    }
    std::shared_ptr<corvane::ModelManager> make() {
        auto r = corvane::ModelManager::create(options());
        EXPECT_TRUE(r) << r.error();
        return r ? *r : nullptr;
    }
    static void set(const std::function<void(corvane::AppSettings&)>& change) { corvane::update_settings(change); }
    static std::string selected() { return corvane::get_settings().selected_model; }

    // The default model's file among the resources, sparse, of the exact size.
    void install_default_resource() {
        const auto& descriptor = corvane::force_bundled_model_descriptor();
        fs::path p = resource(descriptor.filename);
        write(p);
        fs::resize_file(p, descriptor.size_bytes);
    }
};

} // namespace model_test
