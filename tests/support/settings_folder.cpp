#include "support/settings_folder.h"

#include <stdexcept>

namespace test_support {

SettingsFolder::SettingsFolder() {
    corvane::SettingsStoreOptions options;
    options.key_file = dir_ / "secret.key";
    corvane::open_settings_store(dir_.path(), options);
}

SettingsFolder::~SettingsFolder() { corvane::close_settings_store(); }

void SettingsFolder::change(const std::function<void(corvane::AppSettings&)>& change) {
    if (auto r = corvane::update_settings(change); !r) throw std::runtime_error(r.error());
}

} // namespace test_support
