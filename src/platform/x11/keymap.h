#pragma once
// Keys by Windows virtual-key code (the program's key vocabulary) and their X names: keysyms and the
// keycodes of the current keyboard mapping.
//
// A virtual-key code stands for the key's base-level keysym: 0x41 is the key that types "a", 0xDD
// the key that types "]" (bracketright), so ctrl+shift+] names that physical key. Keypad digits are
// the keypad's keys whatever Num Lock says. A Keymap is a snapshot of one connection's mapping;
// load it again on MappingNotify.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace corvane::platform::x11 {

using KeySymbol = unsigned long; // an X KeySym

// The base-level keysym of a virtual-key code (0 when the code has none). The generic modifier
// codes (0x10 shift, 0x11 control, 0x12 alt) give their left key.
KeySymbol keysym_for_vk(std::uint16_t vk);
// The virtual-key code of a keysym (0 when none); upper-case letters give their letter's code.
std::uint16_t vk_for_keysym(KeySymbol sym);
// Every virtual-key code with a keysym, in increasing order.
const std::vector<std::uint16_t>& mapped_vks();

// The modifier bits of the current mapping. alt and super are 0 when no modifier holds those keys.
struct ModifierMasks {
    unsigned shift = 1u << 0;
    unsigned lock = 1u << 1;
    unsigned control = 1u << 2;
    unsigned alt = 0;
    unsigned super = 0;
    unsigned num_lock = 0;
    unsigned scroll_lock = 0;
};

// Asks the server for the events that announce a changed key or modifier mapping (XKB's map and
// new-keyboard events; core MappingNotify comes to every client anyway). The XKB event base, or -1
// when the server has no XKB.
int watch_mapping_changes(Display* display);
// Whether the event announces such a change (refreshing Xlib's own cached copy); load the Keymap
// again when it does.
bool is_mapping_change(XEvent& event, int xkb_event_base);

class Keymap {
public:
    Keymap() = default;
    // min_keycode and keysyms_per_keycode as XGetKeyboardMapping gives them; `modifier_keysyms`
    // lists, per modifier bit 0..7, the keysyms of the keys on that modifier.
    Keymap(int min_keycode, int keysyms_per_keycode, std::vector<KeySymbol> keysyms,
           const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms);
    // The mapping of a connection (XGetKeyboardMapping, XGetModifierMapping).
    static Keymap load(Display* display);

    // The first keycode whose base level is the code's keysym (keypad digits: at any level);
    // nothing when this keyboard has no such key.
    std::optional<unsigned> keycode_for_vk(std::uint16_t vk) const;
    // The virtual-key code of a keycode's base level (0 when none).
    std::uint16_t vk_for_keycode(unsigned keycode) const;
    KeySymbol keysym(unsigned keycode, int level) const;
    // The keycodes of the mapping are min_keycode() .. min_keycode() + keycode_count() - 1, each
    // with levels() keysyms.
    unsigned min_keycode() const { return static_cast<unsigned>(min_keycode_); }
    unsigned keycode_count() const { return per_keycode_ > 0 ? static_cast<unsigned>(keysyms_.size() / per_keycode_) : 0; }
    int levels() const { return per_keycode_; }
    const ModifierMasks& masks() const { return masks_; }
    // Every combination of Caps Lock, Num Lock and Scroll Lock (without repeats when a lock key has
    // no modifier bit): the variants a key grab must cover.
    std::vector<unsigned> lock_variants() const;

private:
    int min_keycode_ = 8;
    int per_keycode_ = 0;
    std::vector<KeySymbol> keysyms_;
    ModifierMasks masks_;
};

} // namespace corvane::platform::x11
