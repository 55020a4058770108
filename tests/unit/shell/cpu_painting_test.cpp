// The module's loader has WebKit paint pages on the CPU exactly when the machine's DRM device
// folder has no render node (OpenGL would run in software), and never over a value already set.
#include "shell/backends/gtk_module.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(cpuPainting, OnlyWithoutARenderNodeAndNeverOverTheUsersChoice) {
    struct Case {
        const char* name;
        std::vector<const char*> devices; // files in the DRM device folder; nullptr: no folder
        const char* current;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"no DRM devices at all", {nullptr}, nullptr, "1"},
        {"a display card without a render node", {"card0"}, nullptr, "1"},
        {"a GPU's render node", {"card0", "renderD128"}, nullptr, std::nullopt},
        {"the user's choice, without a GPU", {nullptr}, "0", std::nullopt},
        {"the user's choice, with a GPU", {"renderD128"}, "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path devices = dir / "dri";
        if (c.devices.front()) {
            fs::create_directories(devices);
            for (const char* name : c.devices) std::ofstream(devices / name) << "";
        }
        EXPECT_EQ(corvane::shell::cpu_painting_value(devices, c.current), c.value);
    }
}

} // namespace
