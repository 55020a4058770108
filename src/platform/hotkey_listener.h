#pragma once
// The keyboard-hook listener: watches the whole keyboard by itself (nothing is grabbed), reports
// when a registered chord starts to be held and when it is let go, and offers a raw keyboard
// listener for key capture. A chord may consist of modifiers alone; sides do not matter.
//
// HotkeyMatcher holds the rules and is fed key presses and releases by a platform back end
// (x11/hotkey_listener.h); tests feed it directly.
#include "common/result.h"
#include "platform/key_chord.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvane::platform {

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = false;
    bool operator==(const HotkeyEvent&) const = default;
};

struct HotkeyOptions {
    // Also keep the chord from the focused application while it is registered (a chord without a
    // main key cannot be withheld; a refusal leaves the chord observed only, with a warning).
    bool withhold = false;
};

class HotkeyListener {
public:
    virtual ~HotkeyListener() = default; // stops watching before it returns
    // A new id (1, 2, ...). Error: "Hotkey already registered: {} (id: {})" for a chord it holds.
    virtual common::Result<std::uint32_t> register_hotkey(const KeyChord& chord, HotkeyOptions options = {}) = 0;
    // Error: "Hotkey with id {} not found".
    virtual common::Status unregister_hotkey(std::uint32_t id) = 0;
    // The next queued event without waiting.
    virtual std::optional<HotkeyEvent> try_next_event() = 0;
};

// Called (on the listener's own thread) each time an event is queued.
using HotkeyWake = std::function<void()>;
using HotkeyListenerFactory = std::function<common::Result<std::unique_ptr<HotkeyListener>>(HotkeyWake wake)>;

// One key event for key capture: the modifiers held after it, by side, and the key when the event
// is not about a modifier.
struct RawKeyEvent {
    bool ctrl_left = false, ctrl_right = false;
    bool alt_left = false, alt_right = false;
    bool shift_left = false, shift_right = false;
    bool meta_left = false, meta_right = false;
    bool fn = false; // never seen on X11
    std::optional<std::uint16_t> key;
    bool is_key_down = false;
    bool operator==(const RawKeyEvent&) const = default;
};

class RawKeyListener {
public:
    virtual ~RawKeyListener() = default; // stops listening before it returns
    virtual std::optional<RawKeyEvent> try_next_event() = 0;
};
using RawKeyListenerFactory = std::function<common::Result<std::unique_ptr<RawKeyListener>>()>;

// Whether a virtual-key code is one of the eight modifier keys (left/right Control, Shift, Alt,
// Windows) or a generic modifier code.
bool is_modifier_key(std::uint16_t vk);

// The chord rules over one stream of key presses and releases (virtual-key codes, in order).
// - A chord with a main key starts when that key goes down while the held modifiers are exactly the
//   chord's; a chord of modifiers alone starts when the held modifiers become exactly its own with
//   no other key down.
// - A started chord ends when its main key or one of its modifiers (both sides up) is released.
// - A press of a key that is already down (auto-repeat) changes nothing.
// Thread-safe; `wake` runs after events were queued.
class HotkeyMatcher {
public:
    explicit HotkeyMatcher(HotkeyWake wake = {});
    common::Result<std::uint32_t> add(const KeyChord& chord);
    common::Status remove(std::uint32_t id);
    void key(std::uint16_t vk, bool pressed);
    std::optional<HotkeyEvent> next_event();
    // The chord of an id (for withholding).
    std::optional<KeyChord> chord(std::uint32_t id) const;

private:
    struct Entry {
        KeyChord chord;
        bool active = false;
    };
    bool modifiers_match(const KeyChord& chord) const;
    bool holds(const KeyChord& chord) const;
    void start_matching(std::uint16_t vk);
    void end_matching(std::uint16_t vk);

    HotkeyWake wake_;
    mutable std::mutex mu_;
    std::map<std::uint32_t, Entry> entries_;
    std::uint32_t next_id_ = 1;
    std::set<std::uint16_t> down_;
    std::deque<HotkeyEvent> queue_;
};

// Key capture over one stream of key presses and releases: the capture event of each (repeats
// included), with the modifiers held after it.
class KeyCaptureState {
public:
    RawKeyEvent key(std::uint16_t vk, bool pressed);

private:
    std::set<std::uint16_t> down_;
};

} // namespace corvane::platform
