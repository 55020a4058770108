#include "managers/audio/output_mute.h"

namespace corvane {

void set_output_mute(platform::AudioHost& host, bool mute) { (void)host.set_default_output_mute(mute); }

std::optional<bool> output_muted(platform::AudioHost& host) {
    auto r = host.default_output_muted();
    if (!r) return std::nullopt;
    return *r;
}

} // namespace corvane
