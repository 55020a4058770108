// Virtual-key codes against X keysyms and a keyboard mapping: every mapped code comes back from its
// keysym, a key is found through its base level, keypad keys are the keypad digits whatever Num
// Lock says, and grabs cover every lock combination of the mapping.
#include "platform/x11/keymap.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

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

} // namespace
