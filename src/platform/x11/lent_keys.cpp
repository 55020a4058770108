#include "platform/x11/lent_keys.h"

#include "platform/x11/connection.h"
#include "platform/x11/display.h"
#include "platform/x11/key_hold.h"
#include "platform/x11/xtest_request.h"

#include <X11/Xlib.h>

namespace corvane::platform::x11 {

// Display thread only.
struct LentKeys::State {
    std::set<unsigned> lent;
    std::optional<ServerKeyboards> keyboards; // asked at the first settling
    int xtest_opcode = -1;                    // the same (0: no XTEST)
    OwnKeysMarker marker;
};

namespace {

// The user let go of a key: its copy goes up on the XTEST keyboard, once the user holds it on no
// keyboard of their own (the core keyboard has it up then: nobody sees this release).
void settle(Display* d, LentKeys::State& st, unsigned code) {
    if (!st.lent.count(code)) return;
    if (!st.keyboards) {
        st.keyboards = ServerKeyboards::query(d);
        st.xtest_opcode = xtest_opcode(d);
    }
    const KeyboardsAsked asked(*st.keyboards, true);
    const auto now = keyboard_snapshot(d, asked.ids);
    if (asked.user_holds(now, code)) return;
    st.lent.erase(code);
    const auto on_xtest = asked.xtest(now);
    if (!on_xtest || !key_down(*on_xtest, code)) return;
    const HeldKey up{static_cast<std::uint16_t>(code), false};
    ErrorTrap trap(d);
    XGrabServer(d);
    send_own_keys(d, st.marker, st.xtest_opcode, std::span(&up, 1));
    XUngrabServer(d);
    trap.sync();
}

} // namespace

LentKeys::LentKeys(std::shared_ptr<X11Display> display, std::shared_ptr<RawInputSource> raw)
    : display_(std::move(display)), state_(std::make_shared<State>()) {
    if (!raw) return;
    state_->marker = raw->own_keys_marker();
    releases_ = raw->subscribe([display = display_, st = state_](const RawInputEvent& e, const PressedKeys&) {
        if (!is_user_key(e) || e.pressed) return;
        display->post([st, code = e.code](Display* d) { settle(d, *st, code); });
    });
}

LentKeys::~LentKeys() { releases_.reset(); }

bool LentKeys::lend(unsigned keycode) {
    if (!releases_) return false;
    state_->lent.insert(keycode);
    return true;
}

} // namespace corvane::platform::x11
