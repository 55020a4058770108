#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace corvane::platform::x11 {
namespace {

struct VkSym {
    std::uint16_t vk;
    KeySymbol sym;
};

// Codes with a name of their own; letters, digits, keypad digits and F-keys are ranges below.
constexpr VkSym kNamed[] = {
    {0x08, XK_BackSpace},   {0x09, XK_Tab},         {0x0D, XK_Return},      {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},   {0x1B, XK_Escape},      {0x20, XK_space},       {0x21, XK_Prior},
    {0x22, XK_Next},        {0x23, XK_End},         {0x24, XK_Home},        {0x25, XK_Left},
    {0x26, XK_Up},          {0x27, XK_Right},       {0x28, XK_Down},        {0x2C, XK_Print},
    {0x2D, XK_Insert},      {0x2E, XK_Delete},      {0x5B, XK_Super_L},     {0x5C, XK_Super_R},
    {0x5D, XK_Menu},        {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},      {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},  {0x6F, XK_KP_Divide},   {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L},     {0xA1, XK_Shift_R},     {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},   {0xA4, XK_Alt_L},       {0xA5, XK_Alt_R},       {0xBA, XK_semicolon},
    {0xBB, XK_equal},       {0xBC, XK_comma},       {0xBD, XK_minus},       {0xBE, XK_period},
    {0xBF, XK_slash},       {0xC0, XK_grave},       {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

// Keysyms that are not the base keysym of a code but stand for one.
constexpr VkSym kAliases[] = {
    {0x0D, XK_KP_Enter}, {0xA4, XK_Meta_L}, {0xA5, XK_Meta_R}, {0xA5, XK_ISO_Level3_Shift},
};

// The keys of the US layout's letters, digits and punctuation, by XKB key name.
constexpr struct {
    std::uint16_t vk;
    const char* name;
} kUsPlaces[] = {
    {0x41, "AC01"}, {0x42, "AB05"}, {0x43, "AB03"}, {0x44, "AC03"}, {0x45, "AD03"}, {0x46, "AC04"}, {0x47, "AC05"},
    {0x48, "AC06"}, {0x49, "AD08"}, {0x4A, "AC07"}, {0x4B, "AC08"}, {0x4C, "AC09"}, {0x4D, "AB07"}, {0x4E, "AB06"},
    {0x4F, "AD09"}, {0x50, "AD10"}, {0x51, "AD01"}, {0x52, "AD04"}, {0x53, "AC02"}, {0x54, "AD05"}, {0x55, "AD07"},
    {0x56, "AB04"}, {0x57, "AD02"}, {0x58, "AB02"}, {0x59, "AD06"}, {0x5A, "AB01"}, {0x31, "AE01"}, {0x32, "AE02"},
    {0x33, "AE03"}, {0x34, "AE04"}, {0x35, "AE05"}, {0x36, "AE06"}, {0x37, "AE07"}, {0x38, "AE08"}, {0x39, "AE09"},
    {0x30, "AE10"}, {0xBA, "AC10"}, {0xBB, "AE12"}, {0xBC, "AB08"}, {0xBD, "AE11"}, {0xBE, "AB09"}, {0xBF, "AB10"},
    {0xC0, "TLDE"}, {0xDB, "AD11"}, {0xDC, "BKSL"}, {0xDD, "AD12"}, {0xDE, "AC11"},
};

bool is_keypad_digit_vk(std::uint16_t vk) { return (vk >= 0x60 && vk <= 0x69) || vk == 0x6E; }

KeySymbol lower_latin(KeySymbol sym) { return sym >= XK_A && sym <= XK_Z ? sym + (XK_a - XK_A) : sym; }

} // namespace

KeySymbol keysym_for_vk(std::uint16_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    default: break;
    }
    for (const auto& e : kNamed)
        if (e.vk == vk) return e.sym;
    return NoSymbol;
}

std::uint16_t vk_for_keysym(KeySymbol sym) {
    sym = lower_latin(sym);
    if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint16_t>(0x41 + (sym - XK_a));
    if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint16_t>(0x30 + (sym - XK_0));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<std::uint16_t>(0x60 + (sym - XK_KP_0));
    if (sym >= XK_F1 && sym <= XK_F24) return static_cast<std::uint16_t>(0x70 + (sym - XK_F1));
    for (const auto& e : kNamed)
        if (e.sym == sym) return e.vk;
    for (const auto& e : kAliases)
        if (e.sym == sym) return e.vk;
    return 0;
}

const std::vector<std::uint16_t>& mapped_vks() {
    static const std::vector<std::uint16_t> all = [] {
        std::vector<std::uint16_t> v;
        for (unsigned vk = 1; vk <= 0xFE; ++vk)
            if (vk != 0x10 && vk != 0x11 && vk != 0x12 && keysym_for_vk(static_cast<std::uint16_t>(vk)) != NoSymbol)
                v.push_back(static_cast<std::uint16_t>(vk));
        return v;
    }();
    return all;
}

bool is_held_modifier(KeySymbol sym) {
    switch (sym) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
    case XK_Meta_L: case XK_Meta_R: case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
    case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch:
        return true;
    default: return false;
    }
}

std::string us_key_name(std::uint16_t vk) {
    for (const auto& p : kUsPlaces)
        if (p.vk == vk) return p.name;
    return {};
}

int watch_mapping_changes(Display* display) {
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return -1;
    const unsigned long events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, events, events);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    return event_base;
}

bool is_mapping_change(XEvent& event, int xkb_event_base) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return event.xmapping.request != MappingPointer;
    }
    if (xkb_event_base < 0 || event.type != xkb_event_base) return false;
    auto& xkb = reinterpret_cast<XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(&xkb.map);
        return true;
    }
    return xkb.any.xkb_type == XkbNewKeyboardNotify;
}

std::optional<unsigned> group_change(const XEvent& event, int xkb_event_base) {
    if (xkb_event_base < 0 || event.type != xkb_event_base) return std::nullopt;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type != XkbStateNotify || !(xkb.state.changed & XkbGroupStateMask)) return std::nullopt;
    return static_cast<unsigned>(xkb.state.group);
}

namespace {

ModifierMasks masks_of(const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms) {
    ModifierMasks masks;
    for (unsigned bit = 3; bit < 8; ++bit) {
        const unsigned mask = 1u << bit;
        for (KeySymbol sym : modifier_keysyms[bit]) {
            if (sym == XK_Num_Lock) masks.num_lock = mask;
            if (sym == XK_Scroll_Lock) masks.scroll_lock = mask;
            if ((sym == XK_Alt_L || sym == XK_Alt_R) || ((sym == XK_Meta_L || sym == XK_Meta_R) && !masks.alt))
                masks.alt = mask;
            if (sym == XK_Super_L || sym == XK_Super_R) masks.super = mask;
        }
    }
    return masks;
}

// The keys of a core mapping row by row: columns 0, 1 and those past 3 the first group, 2 and 3
// the second (when either holds a keysym).
std::vector<Keymap::Key> keys_of_core_mapping(int per, const std::vector<KeySymbol>& syms) {
    std::vector<Keymap::Key> keys;
    if (per <= 0) return keys;
    for (std::size_t at = 0; at + std::size_t(per) <= syms.size(); at += std::size_t(per)) {
        Keymap::Key key;
        std::vector<KeySymbol> first, second;
        for (int col = 0; col < per; ++col) {
            const KeySymbol s = syms[at + std::size_t(col)];
            if (col == 2 || col == 3) second.push_back(s);
            else first.push_back(s);
        }
        key.groups.push_back(std::move(first));
        if (std::any_of(second.begin(), second.end(), [](KeySymbol s) { return s != NoSymbol; }))
            key.groups.push_back(std::move(second));
        keys.push_back(std::move(key));
    }
    return keys;
}

// The mapping as the server's core protocol gives it (a server without XKB).
Keymap load_core_mapping(Display* display) {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(display, &min_kc, &max_kc);
    int per = 0;
    KeySym* raw = XGetKeyboardMapping(display, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    std::vector<KeySymbol> syms;
    if (raw) {
        syms.assign(raw, raw + static_cast<std::size_t>(max_kc - min_kc + 1) * per);
        XFree(raw);
    }
    std::array<std::vector<KeySymbol>, 8> modifiers;
    if (XModifierKeymap* mods = XGetModifierMapping(display)) {
        for (int bit = 0; bit < 8; ++bit) {
            for (int i = 0; i < mods->max_keypermod; ++i) {
                const KeyCode kc = mods->modifiermap[bit * mods->max_keypermod + i];
                if (!kc || per == 0) continue;
                for (int level = 0; level < per; ++level)
                    if (KeySym s = syms[static_cast<std::size_t>(kc - min_kc) * per + level]; s != NoSymbol)
                        modifiers[bit].push_back(s);
            }
        }
        XFreeModifiermap(mods);
    }
    return Keymap(min_kc, per, std::move(syms), modifiers);
}

Keymap::Key key_of(XkbDescPtr xkb, unsigned kc) {
    Keymap::Key key;
    const int groups = XkbKeyNumGroups(xkb, kc);
    for (int g = 0; g < groups; ++g) {
        std::vector<KeySymbol> levels;
        const int width = XkbKeyGroupWidth(xkb, kc, g);
        for (int level = 0; level < width; ++level) levels.push_back(XkbKeySymEntry(xkb, kc, level, g));
        key.groups.push_back(std::move(levels));
    }
    const unsigned info = XkbKeyGroupInfo(xkb, kc);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: key.out_of_range = Keymap::Key::OutOfRange::Clamp; break;
    case XkbRedirectIntoRange:
        key.out_of_range = Keymap::Key::OutOfRange::Redirect;
        key.redirect = XkbOutOfRangeGroupNumber(info);
        break;
    default: break;
    }
    if (xkb->names && xkb->names->keys) {
        const char* name = xkb->names->keys[kc].name;
        key.name.assign(name, strnlen(name, XkbKeyNameLength));
    }
    return key;
}

} // namespace

Keymap::Keymap(int min_keycode, int keysyms_per_keycode, std::vector<KeySymbol> keysyms,
               const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms)
    : Keymap(min_keycode, keys_of_core_mapping(keysyms_per_keycode, keysyms), modifier_keysyms) {}

Keymap::Keymap(int min_keycode, std::vector<Key> keys, const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms,
               unsigned group)
    : min_keycode_(min_keycode), keys_(std::move(keys)), masks_(masks_of(modifier_keysyms)), group_(group) {
    place_codes();
}

Keymap Keymap::load(Display* display) {
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return load_core_mapping(display);
    XkbGetNames(display, XkbKeyNamesMask, xkb);
    XkbStateRec state{};
    const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    std::vector<Key> keys;
    std::array<std::vector<KeySymbol>, 8> modifiers{};
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        keys.push_back(key_of(xkb, kc));
        const unsigned bits = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
        for (int bit = 0; bit < 8; ++bit)
            if (bits & (1u << bit))
                for (const auto& levels : keys.back().groups)
                    for (KeySymbol s : levels)
                        if (s != NoSymbol) modifiers[std::size_t(bit)].push_back(s);
    }
    const int min = xkb->min_key_code;
    XkbFreeKeyboard(xkb, 0, True);
    return Keymap(min, std::move(keys), modifiers, group);
}

const Keymap::Key* Keymap::key(unsigned keycode) const {
    if (keycode < static_cast<unsigned>(min_keycode_) || keycode - min_keycode_ >= keys_.size()) return nullptr;
    return &keys_[keycode - min_keycode_];
}

const std::vector<KeySymbol>* Keymap::levels(unsigned keycode, unsigned group) const {
    const Key* k = key(keycode);
    if (!k || k->groups.empty()) return nullptr;
    const unsigned n = static_cast<unsigned>(k->groups.size());
    if (group >= n) {
        switch (k->out_of_range) {
        case Key::OutOfRange::Wrap: group %= n; break;
        case Key::OutOfRange::Clamp: group = n - 1; break;
        case Key::OutOfRange::Redirect: group = k->redirect < n ? k->redirect : 0; break;
        }
    }
    return &k->groups[group];
}

KeySymbol Keymap::keysym(unsigned keycode, int level, unsigned group) const {
    const auto* syms = levels(keycode, group);
    if (!syms || level < 0 || static_cast<std::size_t>(level) >= syms->size()) return NoSymbol;
    return (*syms)[std::size_t(level)];
}

bool Keymap::only_types(unsigned keycode, KeySymbol sym) const {
    const auto* syms = levels(keycode, group_);
    if (!syms || syms->empty() || syms->front() != sym) return false;
    return std::all_of(syms->begin(), syms->end(), [&](KeySymbol s) { return s == sym || s == NoSymbol; });
}

bool Keymap::empty(unsigned keycode) const {
    const Key* k = key(keycode);
    if (!k) return false;
    for (const auto& levels : k->groups)
        for (KeySymbol s : levels)
            if (s != NoSymbol) return false;
    return true;
}

std::optional<unsigned> Keymap::keycode_typing(std::uint16_t vk, unsigned group) const {
    return first_typing(vk, group, {});
}

std::optional<unsigned> Keymap::first_typing(std::uint16_t vk, unsigned group, const std::array<bool, 256>& taken) const {
    const KeySymbol want = keysym_for_vk(vk);
    if (want == NoSymbol) return std::nullopt;
    for (unsigned i = 0; i < keys_.size(); ++i) {
        const unsigned code = min_keycode_ + i;
        if (code < taken.size() && taken[code]) continue;
        const auto* syms = levels(code, group);
        if (!syms || syms->empty()) continue;
        const std::size_t searched = is_keypad_digit_vk(vk) ? syms->size() : 1;
        for (std::size_t level = 0; level < searched; ++level)
            if (lower_latin((*syms)[level]) == want) return code;
    }
    return std::nullopt;
}

// Each code's key in the active group: the letters first, on the keys that type them or else in
// their US places (a letter's place goes before a punctuation mark typed there: Greek types ";"
// where the US layout has "q"); then the other codes on the keys left that type them, and the
// digits and punctuation left in their US places.
void Keymap::place_codes() {
    code_key_.fill(0);
    placed_vk_.fill(0);
    std::array<bool, 256> taken{};
    const auto claim = [&](std::uint16_t vk, unsigned code, bool in_us_place) {
        code_key_[vk] = static_cast<std::uint8_t>(code);
        taken[code] = true;
        if (in_us_place) placed_vk_[code] = vk;
    };
    const auto typed = [&](std::uint16_t vk) {
        if (auto code = first_typing(vk, group_, taken); code && *code < 256) claim(vk, *code, false);
    };
    const auto in_us_place = [&](std::uint16_t vk) {
        if (code_key_[vk]) return;
        const std::string name = us_key_name(vk);
        for (unsigned i = 0; i < keys_.size(); ++i) {
            const unsigned code = min_keycode_ + i;
            if (code < 256 && !taken[code] && keys_[i].name == name) return claim(vk, code, true);
        }
    };
    const auto is_letter = [](std::uint16_t vk) { return vk >= 0x41 && vk <= 0x5A; };
    for (std::uint16_t vk = 0x41; vk <= 0x5A; ++vk) typed(vk);
    for (std::uint16_t vk = 0x41; vk <= 0x5A; ++vk) in_us_place(vk);
    for (std::uint16_t vk : mapped_vks())
        if (!is_letter(vk)) typed(vk);
    for (const auto& place : kUsPlaces)
        if (!is_letter(place.vk)) in_us_place(place.vk);
}

bool Keymap::set_group(unsigned group) {
    if (group == group_) return false;
    group_ = group;
    place_codes();
    return true;
}

std::optional<unsigned> Keymap::keycode_for_vk(std::uint16_t vk) const {
    // The generic Shift, Control and Alt codes share their left keys with those keys' own codes.
    if (vk == 0x10 || vk == 0x11 || vk == 0x12) return keycode_typing(vk, group_);
    if (vk < code_key_.size() && code_key_[vk]) return code_key_[vk];
    return std::nullopt;
}

std::uint16_t Keymap::vk_for_keycode(unsigned keycode) const {
    if (keycode < placed_vk_.size() && placed_vk_[keycode]) return placed_vk_[keycode];
    // A keypad key is the keypad digit (or decimal point) whatever Num Lock says.
    if (const auto* syms = levels(keycode, group_))
        for (KeySymbol s : *syms)
            if ((s >= XK_KP_0 && s <= XK_KP_9) || s == XK_KP_Decimal) return vk_for_keysym(s);
    return vk_for_keysym(keysym(keycode, 0));
}

std::vector<unsigned> Keymap::lock_variants() const {
    std::set<unsigned> out;
    for (unsigned caps : {0u, masks_.lock})
        for (unsigned num : {0u, masks_.num_lock})
            for (unsigned scroll : {0u, masks_.scroll_lock}) out.insert(caps | num | scroll);
    return {out.begin(), out.end()};
}

} // namespace corvane::platform::x11
