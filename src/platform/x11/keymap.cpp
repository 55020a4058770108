#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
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

int watch_mapping_changes(Display* display) {
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return -1;
    const unsigned long events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, events, events);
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

Keymap::Keymap(int min_keycode, int keysyms_per_keycode, std::vector<KeySymbol> keysyms,
               const std::array<std::vector<KeySymbol>, 8>& modifier_keysyms)
    : min_keycode_(min_keycode), per_keycode_(keysyms_per_keycode), keysyms_(std::move(keysyms)) {
    for (unsigned bit = 3; bit < 8; ++bit) {
        const unsigned mask = 1u << bit;
        for (KeySymbol sym : modifier_keysyms[bit]) {
            if (sym == XK_Num_Lock) masks_.num_lock = mask;
            if (sym == XK_Scroll_Lock) masks_.scroll_lock = mask;
            if ((sym == XK_Alt_L || sym == XK_Alt_R) || ((sym == XK_Meta_L || sym == XK_Meta_R) && !masks_.alt))
                masks_.alt = mask;
            if (sym == XK_Super_L || sym == XK_Super_R) masks_.super = mask;
        }
    }
}

Keymap Keymap::load(Display* display) {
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

KeySymbol Keymap::keysym(unsigned keycode, int level) const {
    if (per_keycode_ <= 0 || level < 0 || level >= per_keycode_ || keycode < static_cast<unsigned>(min_keycode_))
        return NoSymbol;
    const std::size_t i = static_cast<std::size_t>(keycode - min_keycode_) * per_keycode_ + level;
    return i < keysyms_.size() ? keysyms_[i] : NoSymbol;
}

std::optional<unsigned> Keymap::keycode_for_vk(std::uint16_t vk) const {
    const KeySymbol want = keysym_for_vk(vk);
    if (want == NoSymbol || per_keycode_ <= 0) return std::nullopt;
    const unsigned count = static_cast<unsigned>(keysyms_.size() / per_keycode_);
    const int levels = is_keypad_digit_vk(vk) ? per_keycode_ : 1;
    for (unsigned i = 0; i < count; ++i)
        for (int level = 0; level < levels; ++level)
            if (lower_latin(keysym(min_keycode_ + i, level)) == want) return min_keycode_ + i;
    return std::nullopt;
}

std::uint16_t Keymap::vk_for_keycode(unsigned keycode) const {
    // A keypad key is the keypad digit (or decimal point) whatever Num Lock says.
    for (int level = 0; level < per_keycode_; ++level) {
        const KeySymbol s = keysym(keycode, level);
        if ((s >= XK_KP_0 && s <= XK_KP_9) || s == XK_KP_Decimal) return vk_for_keysym(s);
    }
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
