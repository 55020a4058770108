#include "managers/transcription/native_backends.h"

#include "common/log.h"
#include "kestrune/native/devices.h"
#include "kestrune/native/logging.h"

#include <fmt/core.h>

namespace corvane {
namespace {
}

void init_transcribe_backends() {
    namespace native = kestrune::native;
    native::set_log_callback();
    if (auto started = native::init_backends_default(); !started) {
        common::log::warn(kLogTarget, "Failed to initialize kestrune-native backends: {}", started.error().text());
        return;
    }
    const auto devices = native::list_backend_devices();
    if (!common::log::enabled(common::log::Level::Info, kLogTarget)) return;
    std::string described;
    for (const auto& d : devices) {
        if (!described.empty()) described += ", ";
        described += fmt::format("{} ({})", d.name, d.kind_name);
    }
    common::log::info(kLogTarget, "kestrune-native initialized with {} compute device(s): [{}]", devices.size(),
                      described);
}

} // namespace corvane
