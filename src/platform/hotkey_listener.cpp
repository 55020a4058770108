#include "platform/hotkey_listener.h"

#include <fmt/core.h>

namespace corvane::platform {
namespace {

enum : std::uint16_t {
    kShiftLeft = 0xA0, kShiftRight = 0xA1, kCtrlLeft = 0xA2, kCtrlRight = 0xA3,
    kAltLeft = 0xA4, kAltRight = 0xA5, kMetaLeft = 0x5B, kMetaRight = 0x5C,
};

struct HeldModifiers {
    bool ctrl = false, alt = false, shift = false, meta = false;
};

HeldModifiers held_modifiers(const std::set<std::uint16_t>& down) {
    auto any = [&down](std::uint16_t a, std::uint16_t b) { return down.count(a) || down.count(b); };
    return {any(kCtrlLeft, kCtrlRight) || down.count(0x11), any(kAltLeft, kAltRight) || down.count(0x12),
            any(kShiftLeft, kShiftRight) || down.count(0x10), any(kMetaLeft, kMetaRight)};
}

bool has_non_modifier(const std::set<std::uint16_t>& down) {
    for (auto vk : down)
        if (!is_modifier_key(vk)) return true;
    return false;
}

} // namespace

bool is_modifier_key(std::uint16_t vk) {
    return (vk >= 0x10 && vk <= 0x12) || (vk >= kShiftLeft && vk <= kAltRight) || vk == kMetaLeft || vk == kMetaRight;
}

HotkeyMatcher::HotkeyMatcher(HotkeyWake wake) : wake_(std::move(wake)) {}

common::Result<std::uint32_t> HotkeyMatcher::add(const KeyChord& chord) {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : entries_)
        if (e.chord == chord) return common::err(fmt::format("Hotkey already registered: {} (id: {})", chord_text(chord), id));
    const std::uint32_t id = next_id_++;
    entries_.emplace(id, Entry{chord, false});
    return id;
}

common::Status HotkeyMatcher::remove(std::uint32_t id) {
    std::lock_guard lock(mu_);
    if (!entries_.erase(id)) return common::err(fmt::format("Hotkey with id {} not found", id));
    return {};
}

std::optional<KeyChord> HotkeyMatcher::chord(std::uint32_t id) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.chord;
}

bool HotkeyMatcher::modifiers_match(const KeyChord& chord) const {
    const HeldModifiers held = held_modifiers(down_);
    return held.ctrl == chord.ctrl && held.alt == chord.alt && held.shift == chord.shift && held.meta == chord.meta;
}

bool HotkeyMatcher::holds(const KeyChord& chord) const {
    const HeldModifiers held = held_modifiers(down_);
    if ((chord.ctrl && !held.ctrl) || (chord.alt && !held.alt) || (chord.shift && !held.shift) || (chord.meta && !held.meta))
        return false;
    return !chord.key || down_.count(*chord.key);
}

void HotkeyMatcher::start_matching(std::uint16_t vk) {
    const bool modifier = is_modifier_key(vk);
    for (auto& [id, e] : entries_) {
        if (e.active || !modifiers_match(e.chord)) continue;
        const bool starts = e.chord.key ? (!modifier && *e.chord.key == vk) : (modifier && !has_non_modifier(down_));
        if (!starts) continue;
        e.active = true;
        queue_.push_back({id, true});
    }
}

void HotkeyMatcher::end_matching(std::uint16_t) {
    for (auto& [id, e] : entries_) {
        if (!e.active || holds(e.chord)) continue;
        e.active = false;
        queue_.push_back({id, false});
    }
}

void HotkeyMatcher::key(std::uint16_t vk, bool pressed) {
    if (vk == 0) return;
    bool queued = false;
    {
        std::lock_guard lock(mu_);
        const std::size_t before = queue_.size();
        if (pressed) {
            if (!down_.insert(vk).second) return; // auto-repeat
            start_matching(vk);
        } else {
            if (!down_.erase(vk)) return;
            end_matching(vk);
        }
        queued = queue_.size() > before;
    }
    if (queued && wake_) wake_();
}

std::optional<HotkeyEvent> HotkeyMatcher::next_event() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    HotkeyEvent e = queue_.front();
    queue_.pop_front();
    return e;
}

RawKeyEvent KeyCaptureState::key(std::uint16_t vk, bool pressed) {
    if (pressed)
        down_.insert(vk);
    else
        down_.erase(vk);
    RawKeyEvent e;
    e.ctrl_left = down_.count(kCtrlLeft) || down_.count(0x11);
    e.ctrl_right = down_.count(kCtrlRight);
    e.alt_left = down_.count(kAltLeft) || down_.count(0x12);
    e.alt_right = down_.count(kAltRight);
    e.shift_left = down_.count(kShiftLeft) || down_.count(0x10);
    e.shift_right = down_.count(kShiftRight);
    e.meta_left = down_.count(kMetaLeft);
    e.meta_right = down_.count(kMetaRight);
    if (vk && !is_modifier_key(vk)) e.key = vk;
    e.is_key_down = pressed;
    return e;
}

} // namespace corvane::platform
