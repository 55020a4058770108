// What a hold of the user's keys sends: as it begins, the keys down in the windows that are no
// modifiers go up for them; as it ends, the kept keys go out in order and each key they leave down
// is left to the user who holds it, or goes up when the user let go of it meanwhile; a key another
// program holds down through XTEST goes up there first, so that its press sent again is not dropped.
#include "platform/x11/key_hold.h"
#include "platform/x11/keymap.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

namespace {
using namespace corvane::platform;
using namespace corvane::platform::x11;

// keycode 10 x, 11 Shift_L, 12 Control_L, 13 u, 14 Caps_Lock, 15 ISO_Level3_Shift.
Keymap small_keymap() {
    const std::vector<KeySymbol> syms = {XK_x, XK_X, XK_Shift_L, 0, XK_Control_L, 0, XK_u, XK_U, XK_Caps_Lock, 0, XK_ISO_Level3_Shift, 0};
    return Keymap(10, 2, syms, {});
}

KeyBits down(std::initializer_list<unsigned> codes) {
    KeyBits bits{};
    for (unsigned c : codes) bits[c / 8] = char(bits[c / 8] | (1 << (c % 8)));
    return bits;
}

TEST(platformKeyHold, AHoldLetsGoOfTheKeysThatWouldRepeatIntoTheWindow) {
    const auto up = keys_let_go_for_a_hold(down({10, 11, 12, 13, 14, 15}), small_keymap());
    // The letters and the lock key go up; Shift, Control and AltGr stay down (the key simulator lets
    // them go around its own keys and gives them back).
    EXPECT_EQ(up, (std::vector<HeldKey>{{10, false}, {13, false}, {14, false}}));
    EXPECT_TRUE(keys_let_go_for_a_hold(down({11, 12}), small_keymap()).empty());
}

TEST(platformKeyHold, KeysLeftDownGoToTheUserWhoHoldsThemOrGoUp) {
    struct Row {
        const char* what;
        std::vector<HeldKey> keys;
        std::set<unsigned> user_holds;
        std::vector<HeldKey> sent;
        std::vector<unsigned> lent;
    };
    const Row rows[] = {
        {"typed during the hold", {{10, true}, {10, false}}, {}, {{10, true}, {10, false}}, {}},
        {"pressed during the hold, still held", {{11, true}, {10, true}, {10, false}}, {11},
         {{11, true}, {10, true}, {10, false}}, {11}},
        {"pressed during the hold, let go before its end", {{10, true}}, {}, {{10, true}, {10, false}}, {}},
        {"a key pressed again after its release", {{10, true}, {10, false}, {10, true}}, {10},
         {{10, true}, {10, false}, {10, true}}, {10}},
        {"another program's key through XTEST is its own to release, and goes up there first to go down again",
         {{11, true, true}}, {}, {{11, false, true}, {11, true, true}}, {}},
        {"another program's key through XTEST typed during the hold", {{10, true, true}, {10, false, true}}, {},
         {{10, true, true}, {10, false, true}}, {}},
        {"two keys left down, one still held", {{11, true}, {13, true}}, {13}, {{11, true}, {13, true}, {11, false}}, {13}},
        {"a release whose press reached the window before the hold", {{10, false}}, {}, {{10, false}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The XTEST keyboard has down what the kept keys of another program left down.
        std::set<unsigned> xtest_holds;
        for (const auto& k : r.keys)
            if (k.injected && k.pressed) xtest_holds.insert(k.keycode);
            else if (k.injected) xtest_holds.erase(k.keycode);
        const auto plan = plan_held_keys(
            r.keys, [&](unsigned code) { return r.user_holds.count(code) > 0; },
            [&](unsigned code) { return xtest_holds.count(code) > 0; });
        EXPECT_EQ(plan.keys, r.sent);
        EXPECT_EQ(plan.lent, r.lent);
    }
}

} // namespace
