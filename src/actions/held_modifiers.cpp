#include "actions/held_modifiers.h"

#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "platform/desktop.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace corvane {
namespace {

namespace vk = platform::vk;

constexpr auto kModifierWaitLimit = std::chrono::milliseconds(1000);
constexpr auto kModifierPoll = std::chrono::milliseconds(10);

// The modifiers in the order they are looked at, each with the key that releases it.
struct Modifier {
    std::uint16_t watched;
    std::uint16_t release;
};
constexpr std::array<Modifier, 5> kModifiers{
    {{vk::Shift, vk::Shift}, {vk::Control, vk::Control}, {vk::Alt, vk::Alt}, {vk::LWin, vk::LWin}, {vk::RWin, vk::LWin}}};

bool any_modifier_down(platform::Modifiers& mods) {
    for (const auto& m : kModifiers)
        if (mods.is_down(m.watched)) return true;
    return false;
}

} // namespace

void wait_for_modifiers(TextDelivery& delivery, std::string_view purpose) {
    auto& mods = delivery.desktop().modifiers;
    if (!mods || !any_modifier_down(*mods)) return;
    common::log::debug(kLogTarget, "Waiting for the modifier keys to be let go before {}", purpose);
    const auto& clock = *delivery.clock();
    const auto begin = clock.now();
    while (any_modifier_down(*mods)) {
        if (clock.now() - begin >= kModifierWaitLimit) return;
        clock.sleep_for(kModifierPoll);
    }
}

void release_held_modifiers(TextDelivery& delivery, platform::KeySim& sim) {
    if (auto& mods = delivery.desktop().modifiers)
        for (const auto& m : kModifiers)
            if (mods->is_down(m.watched)) (void)sim.key(m.release, platform::KeyDirection::Release);
}

} // namespace corvane
