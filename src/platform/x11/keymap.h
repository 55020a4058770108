#pragma once
// Keys by Windows virtual-key code (the program's key vocabulary) and their X names: keysyms and the
// keycodes of the current keyboard mapping.
//
// A virtual-key code stands for the key's base-level keysym: 0x41 is the key that types "a", 0xDD
// the key that types "]" (bracketright), so ctrl+shift+] names that physical key. Where the active
// keyboard group has no key that types it at its base level (the letters of a Cyrillic layout, "["
// and "]" on a German one), a letter, digit or punctuation code stands for the key in its place on
// the US layout (XKB's key names: 0x56 is <AB04>), unless that key types another code there (a
// letter's place goes first): so shortcuts are matched by key position on every layout. Keypad digits are the keypad's keys
// whatever Num Lock says. A Keymap is a snapshot of one connection's mapping; load it again on a
// mapping change, and give it the group whenever the active group changes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
// Whether the keysym is that of a modifier key that changes what a key types or means (Shift,
// Control, Alt, Meta, Super, Hyper, AltGr and the other level and group shifts).
bool is_held_modifier(KeySymbol sym);
// The XKB name of the key in the code's place on the US layout ("AB04" for 0x56): letters, digits
// and punctuation; empty for other codes.
std::string us_key_name(std::uint16_t vk);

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
// new-keyboard events; core MappingNotify comes to every client anyway) and a changed keyboard
// group. The XKB event base, or -1 when the server has no XKB.
int watch_mapping_changes(Display* display);
// Whether the event announces such a change (refreshing Xlib's own cached copy); load the Keymap
// again when it does.
bool is_mapping_change(XEvent& event, int xkb_event_base);
// The keyboard group the event makes the active one (an XKB state change of the group).
std::optional<unsigned> group_change(const XEvent& event, int xkb_event_base);

class Keymap {
public:
    // One key of the mapping: its keysyms group by group, level by level, and its XKB name ("AC01";
    // empty when the server names none).
    struct Key {
        std::vector<std::vector<KeySymbol>> groups;
        std::string name;
        // How a group past the key's last one is brought into range, as XKB does: wrapped round
        // (the usual), clamped to the last group, or redirected to `redirect` (the first group when
        // that is out of range too).
        enum class OutOfRange : std::uint8_t { Wrap, Clamp, Redirect };
        OutOfRange out_of_range = OutOfRange::Wrap;
        unsigned redirect = 0;
    };

    Keymap() = default;
    // A core mapping as XGetKeyboardMapping gives it (min_keycode and keysyms_per_keycode as it
    // gives them): the first two keysyms of each keycode and those after the fourth are the first
    // group, the third and fourth a second group (as the core protocol lays groups out);
    // `modifier_keysyms` lists, per modifier bit 0..7, the keysyms of the keys on that modifier.
    Keymap(int min_keycode, int keysyms_per_keycode, std::vector<KeySymbol> keysyms,
           const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms);
    // The keys from min_keycode up, with `group` the active one.
    Keymap(int min_keycode, std::vector<Key> keys, const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms,
           unsigned group = 0);
    // The mapping of a connection and its active group (XKB's map, key names and state; the core
    // mapping where the server has no XKB).
    static Keymap load(Display* display);

    // The active keyboard group, as last given; what the key lookups below answer for.
    unsigned group() const { return group_; }
    // Makes `group` the active one; whether it was not already.
    bool set_group(unsigned group);

    // The key of a code, for shortcuts (see the top of this file): the first keycode whose base
    // level in the active group is the code's keysym (keypad digits: at any level), else the key
    // in its place on the US layout; nothing when this keyboard has neither.
    std::optional<unsigned> keycode_for_vk(std::uint16_t vk) const;
    // The first keycode whose base level in the group types the code's keysym (keypad digits: at
    // any level): the key that sends the code as itself.
    std::optional<unsigned> keycode_typing(std::uint16_t vk, unsigned group) const;
    // The virtual-key code of a keycode in the active group (0 when none); keycode_for_vk's inverse.
    std::uint16_t vk_for_keycode(unsigned keycode) const;
    // The keysym of a key at a level of the active group, or of `group` (brought into the key's
    // range as the server does); NoSymbol past its levels.
    KeySymbol keysym(unsigned keycode, int level) const { return keysym(keycode, level, group_); }
    KeySymbol keysym(unsigned keycode, int level, unsigned group) const;
    // Whether the key has no symbol in any group.
    bool empty(unsigned keycode) const;
    // Whether the key, in the active group, has `sym` at its base level and no other symbol at any
    // level: whatever modifiers are held, it is that key (a Control key that switches the group
    // with Shift held is not only Control_R).
    bool only_types(unsigned keycode, KeySymbol sym) const;
    // The keycodes of the mapping are min_keycode() .. min_keycode() + keycode_count() - 1.
    unsigned min_keycode() const { return static_cast<unsigned>(min_keycode_); }
    unsigned keycode_count() const { return static_cast<unsigned>(keys_.size()); }
    const ModifierMasks& masks() const { return masks_; }
    // Every combination of Caps Lock, Num Lock and Scroll Lock (without repeats when a lock key has
    // no modifier bit): the variants a key grab must cover.
    std::vector<unsigned> lock_variants() const;

private:
    const Key* key(unsigned keycode) const;
    // The keysyms of the key's group that `group` selects (nothing for a key without any).
    const std::vector<KeySymbol>* levels(unsigned keycode, unsigned group) const;
    // keycode_typing, on the keys not taken.
    std::optional<unsigned> first_typing(std::uint16_t vk, unsigned group, const std::array<bool, 256>& taken) const;
    void place_codes();

    int min_keycode_ = 8;
    std::vector<Key> keys_;
    ModifierMasks masks_;
    unsigned group_ = 0;
    // For the active group: each code's key (0: none), and each keycode's code where a key was
    // given to a code in its US place (0: by its keysym).
    std::array<std::uint8_t, 256> code_key_{};
    std::array<std::uint16_t, 256> placed_vk_{};
};

} // namespace corvane::platform::x11
