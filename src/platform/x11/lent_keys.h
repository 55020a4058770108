#pragma once
// Keys the program holds down on the XTEST keyboard for the user: a modifier the user holds, let go
// around the program's keys and pressed again after them (key_sim.cpp), or a key the user pressed
// while a hold kept their keys and still holds when the hold ends (key_hold.cpp). The window then
// sees the key down as long as the user holds it; the user's release of it comes from the user's
// own keyboard, and the copy goes up on the XTEST keyboard then (the raw input source tells), so
// that the XTEST keyboard holds nothing the user does not: a key left down there would repeat into
// the window, and another program's press of it through XTEST would be dropped as a press of a key
// that is down (an on-screen keyboard's Shift, and its "ABC" arriving as "aBC").
#include "platform/x11/keyboard_snapshot.h"
#include "platform/x11/raw_input.h"

#include <memory>
#include <optional>
#include <set>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

class X11Display;

class LentKeys {
public:
    // `raw` null: the user's releases are not seen, and nothing is lent (lend answers false).
    LentKeys(std::shared_ptr<X11Display> display, std::shared_ptr<RawInputSource> raw);
    ~LentKeys();
    LentKeys(const LentKeys&) = delete;
    LentKeys& operator=(const LentKeys&) = delete;

    // Display thread: the key, down on the XTEST keyboard for the user, goes up there once the
    // user lets go of it; whether it is lent (false without raw input).
    bool lend(unsigned keycode);

    struct State;

private:
    std::shared_ptr<X11Display> display_;
    std::shared_ptr<State> state_;
    RawInputSource::Subscription releases_;
};

} // namespace corvane::platform::x11
