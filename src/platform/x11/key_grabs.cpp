#include "platform/x11/key_grabs.h"

#include "common/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_hold.h"
#include "platform/x11/keyboard_snapshot.h"
#include "platform/x11/xtest_request.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// Xlib's Status macro would hide common::Status.
#undef Status

#include <fmt/core.h>

#include <vector>

namespace corvane::platform::x11 {
namespace {
struct Placement {
    unsigned keycode = 0;
    unsigned mods = 0;
    std::vector<unsigned> variants;
    bool operator==(const Placement&) const = default;
};

common::Result<Placement> place(const KeyChord& chord, const Keymap& keymap) {
    if (!chord.key) return common::err("A key grab needs a main key");
    auto keycode = keymap.keycode_for_vk(*chord.key);
    if (!keycode)
        return common::err(fmt::format("No key on this keyboard types '{}'", chord_text(KeyChord{.key = chord.key})));
    const ModifierMasks& m = keymap.masks();
    Placement p{*keycode, 0, keymap.lock_variants()};
    if (chord.ctrl) p.mods |= m.control;
    if (chord.shift) p.mods |= m.shift;
    if (chord.alt) {
        if (!m.alt) return common::err("No modifier holds the Alt key");
        p.mods |= m.alt;
    }
    if (chord.meta) {
        if (!m.super) return common::err("No modifier holds the Super key");
        p.mods |= m.super;
    }
    return p;
}

void ungrab_variants(Display* d, const Placement& p) {
    for (unsigned v : p.variants) XUngrabKey(d, static_cast<int>(p.keycode), p.mods | v, DefaultRootWindow(d));
}

// Every lock variant or none; the X error code of a refusal (0 when all were taken).
int grab_variants(Display* d, const Placement& p) {
    ErrorTrap trap(d);
    for (unsigned v : p.variants)
        XGrabKey(d, static_cast<int>(p.keycode), p.mods | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeSync);
    const int code = trap.sync();
    if (code) {
        ungrab_variants(d, p);
        trap.sync();
    }
    return code;
}

} // namespace

struct KeyGrabs::State {
    // Display thread only.
    OwnKeysMarker marker;  // the program's own keys for the raw input source
    int xtest_opcode = -1; // the XTEST extension's (0: none; -1: not asked yet)

    struct Grab {
        KeyChord chord;
        Placement placement; // keycode 0: not on this keyboard since the last mapping change
        Callbacks callbacks;
    };
    // What one keycode last did, as each connection saw it. A grab activation is the user's
    // press only when the user's raw press of the same server time says so (it may come before or
    // after the activation): a synthetic press (the program's own typing) that sets the grab off is
    // not reported, and a press while the key is held is a repeat or a new press.
    struct KeyTrack {
        bool press_valid = false, press_repeat = false; // the user's last raw press
        unsigned long press_time = 0;
        bool release_valid = false;                      // a raw release after the last raw press
        bool synthetic_valid = false;                    // the last synthetic raw press
        unsigned long synthetic_time = 0;
        bool pending_valid = false;                      // an activation waiting for its raw press
        std::uint64_t pending_grab = 0;
        unsigned long pending_time = 0;
        std::uint64_t reported = 0; // the grab whose press was reported and not yet released
    };

    std::mutex mu; // everything below; the callbacks run under it
    std::map<std::uint64_t, Grab> grabs;
    std::uint64_t next_id = 1;
    std::array<KeyTrack, 256> keys{};
    std::uint64_t generation = 0; // display thread only

    std::uint64_t find(unsigned keycode, unsigned mods) const {
        for (const auto& [id, g] : grabs)
            if (g.placement.keycode == keycode && g.placement.mods == mods) return id;
        return 0;
    }

    void report(std::uint64_t grab_id, bool pressed) {
        auto it = grabs.find(grab_id);
        if (it == grabs.end()) return;
        const auto& fn = pressed ? it->second.callbacks.pressed : it->second.callbacks.released;
        if (fn) fn();
    }

    // A new hold of the key starts with the press of `grab` at `time`.
    void start_hold(KeyTrack& k, std::uint64_t grab, unsigned long time) {
        if (k.reported) report(std::exchange(k.reported, 0), false); // a release that was never seen
        k.reported = grab;
        report(grab, true);
        // The raw source may already have seen this press let go.
        if (k.press_valid && k.press_time == time && !k.press_repeat && k.release_valid)
            report(std::exchange(k.reported, 0), false);
    }

    // Whether the user's press of the key is reported and not let go yet (a press now repeats it).
    bool held(unsigned keycode) {
        std::lock_guard lock(mu);
        return keycode < 256 && keys[keycode].reported;
    }

    void activation(unsigned keycode, unsigned mods, unsigned long time) {
        std::lock_guard lock(mu);
        const std::uint64_t id = find(keycode, mods);
        if (!id || keycode > 255) return;
        KeyTrack& k = keys[keycode];
        if (k.press_valid && k.press_time == time) {
            if (!k.press_repeat) start_hold(k, id, time);
            return;
        }
        if (k.synthetic_valid && k.synthetic_time == time) return;
        k.pending_valid = true;
        k.pending_grab = id;
        k.pending_time = time;
    }

    void raw_key(const RawInputEvent& e) {
        if (e.kind != RawInputEvent::Kind::Key || e.code > 255) return;
        std::lock_guard lock(mu);
        KeyTrack& k = keys[e.code];
        if (!is_user_key(e)) return synthetic_key(k, e);
        if (!e.pressed) {
            k.release_valid = true;
            if (k.reported) report(std::exchange(k.reported, 0), false);
            return;
        }
        k.press_valid = true;
        k.press_repeat = e.repeat;
        k.press_time = e.time;
        if (!e.repeat) k.release_valid = false;
        if (k.pending_valid && k.pending_time == e.time) {
            k.pending_valid = false;
            if (!e.repeat) start_hold(k, k.pending_grab, e.time);
        }
    }

    // The program's own keys neither start nor end a hold.
    static void synthetic_key(KeyTrack& k, const RawInputEvent& e) {
        if (!e.pressed) return;
        k.synthetic_valid = true;
        k.synthetic_time = e.time;
        if (k.pending_valid && k.pending_time == e.time) k.pending_valid = false;
    }
};

namespace {

// The window the user works in saw the chord's Control and Shift go down and gets nothing of its
// key: before the user lets them go it gets a key between them (key_ending_control_and_shift), so
// that it does not take them for an empty pair of its own (urxvt's keycap mode).
void end_withheld_chord(Display* d, KeyGrabs::State& st, const Keymap& map) {
    if (st.xtest_opcode < 0) st.xtest_opcode = xtest_opcode(d);
    const auto code = st.xtest_opcode > 0 ? key_ending_control_and_shift(keyboard_snapshot(d).keys, map) : std::nullopt;
    if (!code) return;
    const HeldKey tap[] = {{std::uint16_t(*code), true}, {std::uint16_t(*code), false}};
    ErrorTrap trap(d);
    XGrabServer(d);
    send_own_keys(d, st.marker, st.xtest_opcode, tap);
    XUngrabServer(d);
    trap.sync();
}

} // namespace

common::Result<std::shared_ptr<KeyGrabs>> KeyGrabs::create(std::shared_ptr<X11Display> display,
                                                           std::shared_ptr<RawInputSource> raw) {
    auto ready = display->run([](Display* d) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
    });
    if (!ready) return common::err(ready.error());
    return std::shared_ptr<KeyGrabs>(new KeyGrabs(std::move(display), std::move(raw)));
}

KeyGrabs::KeyGrabs(std::shared_ptr<X11Display> display, std::shared_ptr<RawInputSource> raw)
    : display_(std::move(display)), raw_(std::move(raw)), state_(std::make_shared<State>()) {
    if (raw_) state_->marker = raw_->own_keys_marker();
    X11Display* disp = display_.get();
    handler_ = display_->add_event_handler([state = state_, disp](Display* d, XEvent& e) {
        if (disp->keymap_generation() != state->generation) {
            state->generation = disp->keymap_generation();
            std::lock_guard lock(state->mu);
            for (auto& [id, g] : state->grabs) {
                // A change that leaves the chord's key and modifiers where they were (live typing
                // lending a spare key a character) leaves its grab as it is: no round trip under the
                // lock the user's raw keys wait for.
                auto placed = place(g.chord, disp->keymap());
                if (placed && *placed == g.placement) continue;
                ungrab_variants(d, g.placement);
                const int code = placed ? grab_variants(d, *placed) : 0;
                if (!placed || code) {
                    common::log::warn(kLogTarget, "Could not grab {} again after a keyboard mapping change: {}",
                                      chord_text(g.chord), placed ? describe_x_error(code) : placed.error());
                    g.placement = Placement{};
                } else {
                    g.placement = *placed;
                }
            }
        }
        if (e.type != KeyPress) return;
        const ModifierMasks& m = disp->keymap().masks();
        const unsigned mods = e.xkey.state & 0xFFu & ~(m.lock | m.num_lock | m.scroll_lock);
        const bool repeat = state->held(e.xkey.keycode);
        state->activation(e.xkey.keycode, mods, e.xkey.time);
        // The grab froze the keyboard: let it go at once so the keys that follow reach the focus.
        XUngrabKeyboard(d, e.xkey.time);
        XFlush(d);
        // (The window saw nothing of a repeat: its chord's modifiers were ended at the first press.)
        if (!repeat && (mods & m.control) && (mods & m.shift)) end_withheld_chord(d, *state, disp->keymap());
    });
    subscription_ = raw_->subscribe([state = state_](const RawInputEvent& e, const PressedKeys&) { state->raw_key(e); });
}

KeyGrabs::~KeyGrabs() {
    display_->remove_event_handler(handler_);
    subscription_.reset();
    (void)display_->run([state = state_](Display* d) {
        std::lock_guard lock(state->mu);
        for (auto& [id, g] : state->grabs) ungrab_variants(d, g.placement);
        state->grabs.clear();
        XSync(d, False);
    });
}

common::Result<std::uint64_t> KeyGrabs::grab(const KeyChord& chord, Callbacks callbacks) {
    X11Display* disp = display_.get();
    return display_->run([state = state_, disp, chord, callbacks](Display* d) -> common::Result<std::uint64_t> {
        if (state->generation == 0) state->generation = disp->keymap_generation();
        auto placed = place(chord, disp->keymap());
        if (!placed) return common::err(placed.error());
        {
            std::lock_guard lock(state->mu);
            if (state->find(placed->keycode, placed->mods))
                return common::err("The key combination is already grabbed by this program");
        }
        if (const int code = grab_variants(d, *placed))
            return common::err(fmt::format("The key combination is grabbed by another program ({})", describe_x_error(code)));
        std::lock_guard lock(state->mu);
        const std::uint64_t id = state->next_id++;
        state->grabs.emplace(id, State::Grab{chord, *placed, callbacks});
        return id;
    });
}

common::Status KeyGrabs::ungrab(std::uint64_t id) {
    return display_->run([state = state_, id](Display* d) -> common::Status {
        std::lock_guard lock(state->mu);
        auto it = state->grabs.find(id);
        if (it == state->grabs.end()) return common::err("No such key grab");
        ungrab_variants(d, it->second.placement);
        XSync(d, False);
        state->grabs.erase(it);
        return {};
    });
}

} // namespace corvane::platform::x11
