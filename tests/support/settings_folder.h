#pragma once
// The process's settings store, opened in a temporary folder of its own (with its own key file)
// for the life of the object, and closed after. The store is one per process: one at a time.
#include "settings/settings.h"
#include "support/paths.h"

#include <functional>

namespace test_support {

class SettingsFolder {
public:
    SettingsFolder();
    ~SettingsFolder();
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    // Changes the stored settings (throws when the store refuses).
    void change(const std::function<void(corvane::AppSettings&)>& change);
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

} // namespace test_support
