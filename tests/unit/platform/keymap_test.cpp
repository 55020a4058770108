// Virtual-key codes against X keysyms and a keyboard mapping: every mapped code comes back from its
// keysym, a key is found through its base level, keypad keys are the keypad digits whatever Num
// Lock says, grabs cover every lock combination of the mapping, and on layouts whose active group
// lacks a code's character (Cyrillic letters, German brackets) the code is the key in its US place.
#include "platform/x11/keymap.h"
#include "platform/x11/keyboard_snapshot.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

namespace {
using namespace corvane::platform::x11;

TEST(shortcutKeymap, EveryMappedCodeComesBackFromItsKeysym) {
    ASSERT_GT(mapped_vks().size(), 100u);
    for (std::uint16_t vk : mapped_vks()) {
        const KeySymbol sym = keysym_for_vk(vk);
        ASSERT_NE(sym, 0u) << std::hex << vk;
        EXPECT_EQ(vk_for_keysym(sym), vk) << std::hex << vk;
    }
}

TEST(shortcutKeymap, KeysymsOfCodes) {
    struct Row {
        std::uint16_t vk;
        KeySymbol sym;
    };
    const Row rows[] = {{0x41, XK_a},          {0x5A, XK_z},           {0x30, XK_0},         {0xDD, XK_bracketright},
                        {0xDB, XK_bracketleft}, {0xDE, XK_apostrophe},  {0x70, XK_F1},        {0x87, XK_F24},
                        {0x65, XK_KP_5},       {0x0D, XK_Return},      {0x2E, XK_Delete},    {0x1B, XK_Escape},
                        {0x11, XK_Control_L},  {0xA3, XK_Control_R},   {0x5B, XK_Super_L},   {0x00, 0ul},
                        {0xFF, 0ul}};
    for (const auto& r : rows) EXPECT_EQ(keysym_for_vk(r.vk), r.sym) << std::hex << r.vk;
    EXPECT_EQ(vk_for_keysym(XK_A), 0x41) << "upper case is the same key";
    EXPECT_EQ(vk_for_keysym(XK_KP_Enter), 0x0D);
    EXPECT_EQ(vk_for_keysym(XK_braceright), 0) << "a shifted symbol is not a key of its own";
}

// A small keyboard: keycode 10 a/A, 11 ]/}, 12 KP_End/KP_1, 13 Num_Lock, 14 Alt_L/Meta_L,
// 15 Super_L, 16 Scroll_Lock, 17 an upper-case-only letter.
Keymap small_keymap(bool scroll_lock_modifier) {
    std::vector<KeySymbol> syms = {XK_a,        XK_A,       XK_bracketright, XK_braceright, XK_KP_End, XK_KP_1,
                                   XK_Num_Lock, 0ul,   XK_Alt_L,        XK_Meta_L,     XK_Super_L, 0ul,
                                   XK_Scroll_Lock, 0ul, XK_Q,           0ul};
    std::array<std::vector<KeySymbol>, 8> mods;
    mods[3] = {XK_Alt_L, XK_Meta_L};
    mods[4] = {XK_Num_Lock};
    mods[6] = {XK_Super_L};
    if (scroll_lock_modifier) mods[5] = {XK_Scroll_Lock};
    return Keymap(10, 2, syms, mods);
}

TEST(shortcutKeymap, KeysAreFoundThroughTheirBaseLevel) {
    const Keymap map = small_keymap(false);
    EXPECT_EQ(map.keycode_for_vk(0x41), 10u);
    EXPECT_EQ(map.keycode_for_vk(0xDD), 11u);
    EXPECT_EQ(map.keycode_for_vk(0x61), 12u) << "the keypad digit sits on the second level";
    EXPECT_EQ(map.keycode_for_vk(0x51), 17u) << "a letter listed in upper case only";
    EXPECT_EQ(map.keycode_for_vk(0x23), std::nullopt) << "End is not the base level of the keypad key";
    EXPECT_EQ(map.keycode_for_vk(0x42), std::nullopt);

    EXPECT_EQ(map.vk_for_keycode(10), 0x41);
    EXPECT_EQ(map.vk_for_keycode(11), 0xDD);
    EXPECT_EQ(map.vk_for_keycode(12), 0x61);
    EXPECT_EQ(map.vk_for_keycode(14), 0xA4);
    EXPECT_EQ(map.vk_for_keycode(9), 0) << "below the mapping";
    EXPECT_EQ(map.vk_for_keycode(200), 0) << "above the mapping";
}

TEST(shortcutKeymap, ModifierBitsAndLockVariantsComeFromTheMapping) {
    const Keymap four = small_keymap(false);
    EXPECT_EQ(four.masks().alt, 1u << 3);
    EXPECT_EQ(four.masks().num_lock, 1u << 4);
    EXPECT_EQ(four.masks().super, 1u << 6);
    EXPECT_EQ(four.masks().scroll_lock, 0u);
    EXPECT_EQ(four.lock_variants(), (std::vector<unsigned>{0, 2, 16, 18}));

    const Keymap eight = small_keymap(true);
    EXPECT_EQ(eight.lock_variants(), (std::vector<unsigned>{0, 2, 16, 18, 32, 34, 48, 50}));
}

// The keyboard mapping an X server makes of the layouts and options (as `setxkbmap -layout ru,us
// -option grp:alt_shift_toggle` does, with the evdev rules of the X servers here), compiled from the
// system's XKB data; group `group` active.
Keymap layout_keymap(const char* layouts, unsigned group = 0, const char* options = "") {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", options};
    xkb_keymap* km = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    std::vector<Keymap::Key> keys;
    const auto min = km ? xkb_keymap_min_keycode(km) : 8, max = km ? xkb_keymap_max_keycode(km) : 7;
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
        Keymap::Key key;
        for (xkb_layout_index_t l = 0; l < xkb_keymap_num_layouts_for_key(km, kc); ++l) {
            std::vector<KeySymbol> levels;
            for (xkb_level_index_t lv = 0; lv < xkb_keymap_num_levels_for_key(km, kc, l); ++lv) {
                const xkb_keysym_t* syms = nullptr;
                levels.push_back(xkb_keymap_key_get_syms_by_level(km, kc, l, lv, &syms) > 0 ? syms[0] : 0);
            }
            key.groups.push_back(std::move(levels));
        }
        if (const char* name = xkb_keymap_key_get_name(km, kc)) key.name = name;
        keys.push_back(std::move(key));
    }
    if (km) xkb_keymap_unref(km);
    if (ctx) xkb_context_unref(ctx);
    return Keymap(int(min), std::move(keys), {}, group);
}

// The keycode of the key named so (the same in every layout: evdev's codes).
unsigned named(const char* name) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    const xkb_keycode_t code = km ? xkb_keymap_key_by_name(km, name) : XKB_KEYCODE_INVALID;
    if (km) xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    return code == XKB_KEYCODE_INVALID ? 0 : code;
}

TEST(shortcutKeymap, CodesMissingFromTheActiveGroupAreTheKeysInTheirUsPlace) {
    ASSERT_EQ(layout_keymap("us").keycode_for_vk(0x56), named("AB04")) << "the US layout's own V key";
    struct Row {
        const char* layouts;
        unsigned group;
        std::uint16_t vk;
        const char* key; // its key, by name
        bool typed;      // a key types the code's character in the active group (a chord goes out on it)
    };
    const Row rows[] = {
        {"ru", 0, 0x56, "AB04", false},    {"ru", 0, 0x55, "AD07", false},    {"ru", 0, 0x43, "AB03", false},
        {"ru", 0, 0xBE, "AB10", true},     // "." is typed by the key of the US "/"
        {"ru,us", 0, 0x56, "AB04", false}, {"ru,us", 1, 0x56, "AB04", true},
        {"de", 0, 0xDB, "AD11", false},    {"de", 0, 0xDD, "AD12", false},    {"de", 0, 0x5A, "AD06", true},
        {"de", 0, 0x59, "AB01", true},     {"de", 0, 0xBD, "AB10", true},
        {"us,dvorak", 0, 0x56, "AB04", true}, {"us,dvorak", 1, 0x56, "AB09", true},
        // Greek types ";" where the US layout has "q": the letter keeps its place, ";" takes the
        // US place of ";".
        {"gr", 0, 0x51, "AD01", false},    {"gr", 0, 0xBA, "AC10", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.layouts) + " group " + std::to_string(r.group) + " code " + std::to_string(r.vk));
        const Keymap map = layout_keymap(r.layouts, r.group);
        ASSERT_NE(named(r.key), 0u);
        EXPECT_EQ(map.keycode_for_vk(r.vk), named(r.key));
        EXPECT_EQ(map.vk_for_keycode(named(r.key)), r.vk) << "the key's code";
        EXPECT_EQ(map.keycode_typing(r.vk, r.group).has_value(), r.typed);
    }
    // A key whose US place is taken by a code it does not type has no code: German ß is where the
    // US "-" is, which the German layout types elsewhere.
    EXPECT_EQ(layout_keymap("de").vk_for_keycode(named("AE11")), 0);
    EXPECT_EQ(layout_keymap("ru").vk_for_keycode(named("AB09")), 0) << "the US '.' place; ru types '.' elsewhere";
}

// Whatever the layout and its active group, the key of a code gives back that code: a shortcut
// grabbed on a key is the one the raw keys of that key match.
TEST(shortcutKeymap, EveryCodesKeyGivesBackTheCode) {
    for (const auto& [layouts, group] : std::vector<std::pair<const char*, unsigned>>{
             {"us", 0}, {"de", 0}, {"fr", 0}, {"ru", 0}, {"ru,us", 0}, {"ru,us", 1}, {"us,ru", 1}, {"us,dvorak", 1}, {"gr", 0}}) {
        SCOPED_TRACE(std::string(layouts) + " group " + std::to_string(group));
        const Keymap map = layout_keymap(layouts, group);
        std::size_t letters = 0;
        for (std::uint16_t vk : mapped_vks()) {
            const auto code = map.keycode_for_vk(vk);
            if (!code) continue;
            EXPECT_EQ(map.vk_for_keycode(*code), vk) << std::hex << vk << " on keycode " << std::dec << *code;
            if (vk >= 0x41 && vk <= 0x5A) ++letters;
        }
        EXPECT_EQ(letters, 26u) << "every letter has a key";
    }
}

TEST(shortcutKeymap, AGroupChangeMovesTheCodesWithIt) {
    Keymap map = layout_keymap("us,dvorak");
    EXPECT_EQ(map.keycode_for_vk(0x56), named("AB04"));
    EXPECT_TRUE(map.set_group(1));
    EXPECT_FALSE(map.set_group(1)) << "already the active group";
    EXPECT_EQ(map.keycode_for_vk(0x56), named("AB09"));
    EXPECT_EQ(map.vk_for_keycode(named("AB04")), 0x4B) << "Dvorak's K";
    EXPECT_EQ(map.keysym(named("AB04"), 0), XK_k);
    EXPECT_EQ(map.keysym(named("AB04"), 0, 0), XK_v);
    EXPECT_EQ(map.keysym(named("RTRN"), 0), XK_Return) << "a key of one group serves every group";
}

// Control and Shift held together are ended by a press and release of another Control (else
// Shift) key that is up; never by one that does more than that with the modifiers held, as a key
// that switches the layout with Shift held would.
TEST(shortcutKeymap, ControlAndShiftHeldAreEndedByAPlainModifierKeyThatIsUp) {
    struct Row {
        const char* what;
        const char* layouts;
        const char* options;
        std::vector<const char*> down; // keys by name
        const char* ending;            // the key that ends them, by name (nullptr: none)
    };
    const Row rows[] = {
        {"the left ones held", "us", "", {"LCTL", "LFSH"}, "RCTL"},
        {"the right Control held", "us", "", {"RCTL", "LFSH"}, "LCTL"},
        {"both Control keys held", "us", "", {"LCTL", "RCTL", "RTSH"}, "LFSH"},
        {"every Control and Shift key held", "us", "", {"LCTL", "RCTL", "LFSH", "RTSH"}, nullptr},
        {"Control alone", "us", "", {"LCTL", "AC01"}, nullptr},
        {"Shift alone", "us", "", {"LFSH", "RTSH"}, nullptr},
        {"the right keys switch the layout with the other held", "us,ru", "grp:rctrl_rshift_toggle", {"LCTL", "LFSH"},
         nullptr},
        {"the left keys switch it, the right ones are plain", "us,ru", "grp:lctrl_lshift_toggle", {"LCTL", "LFSH"},
         "RCTL"},
        {"the right Control key is the layout switch", "us,ru", "grp:rctrl_toggle", {"LCTL", "LFSH"}, "RTSH"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        KeyBits down{};
        for (const char* name : r.down) {
            const unsigned code = named(name);
            down[code / 8] = char(down[code / 8] | (1 << (code % 8)));
        }
        const auto ending = key_ending_control_and_shift(down, layout_keymap(r.layouts, 0, r.options));
        if (r.ending) EXPECT_EQ(ending, std::optional<unsigned>(named(r.ending)));
        else EXPECT_EQ(ending, std::nullopt);
    }
}

} // namespace
