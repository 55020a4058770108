#pragma once
// Raw key and button input of the whole desktop (XInput2 raw events on the root window), read on a
// connection of its own by the thread "corvane-x11-raw" and handed to every subscriber. Nothing is
// grabbed or withheld: the focused application gets its input as usual. A connection of its own,
// because the client that holds an active grab gets no raw events during the grab.
//
//   auto source = RawInputSource::open();            // or program_raw_input() (session.h)
//   auto sub = (*source)->subscribe([](const RawInputEvent& e, const PressedKeys& down) {
//       if (is_user_key(e) && e.pressed && !e.repeat) ...;
//   });                                               // until `sub` goes away
//
// - Subscribers run on the reading thread, one event at a time, in the server's order; keep them
//   short and never wait there for another thread that may wait for the source.
// - `injected` marks input from the XTEST device (xtest_device.h): synthetic keys and clicks of
//   this program or of any other that sends through XTEST (a remote desktop, an on-screen
//   keyboard, xdotool); `source_device` is the slave device that produced the event.
// - `own` marks the keys this program sent itself: XTEST keys that arrive inside one of its
//   pieces (OwnKeysMarker below). Key bindings, key capture and the typed expander leave those out
//   (is_user_key); every other key, from XTEST or not, is the user's.
// - Events are read from the slave devices attached to a master (the keyboards, the XTEST device),
//   as the server makes them: a master's copies wait while a grab freezes it.
// - The source keeps the set of keys that are down, for the XTEST device and the other devices
//   apart, as the server does: a press of a key already down is delivered with `repeat` set
//   (auto-repeat), a release of a key that is not down is dropped (releases can come twice), and a
//   synthetic release of a key the user holds on a keyboard leaves it down for the user.
#include "common/result.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

struct RawInputEvent {
    enum class Kind { Key, Button, HoldMark };
    Kind kind = Kind::Key;
    unsigned code = 0;        // the keycode, or the button number (1 left, 2 middle, 3 right, 4..7 wheel)
    std::uint16_t vk = 0;     // keys: the virtual-key code of the key (0 when it has none)
    bool pressed = false;     // buttons: always true (button presses only)
    bool repeat = false;      // keys: pressed while already down
    int source_device = 0;
    bool injected = false;    // from the XTEST device (xtest_device.h), of any program
    bool own = false;         // keys: sent by this program, inside one of its pieces
    unsigned long time = 0;   // server time, ms
    std::uint64_t hold = 0;   // HoldMark: the hold whose start it marks (OwnKeysMarker::mark_hold)
};

// A key event of the user: what key bindings and key capture answer to, whichever device or
// program it came through. The program's own typing, and its release of the modifiers the user
// holds, are not the user's keys.
inline bool is_user_key(const RawInputEvent& e) { return e.kind == RawInputEvent::Kind::Key && !e.own; }

// Tells the raw input source which keys are the program's own. A sender of synthetic keys sends
// each piece of its keys inside a server grab on its own connection, with mark(begin = true)
// before the piece's first key and mark(false) after its last: XTEST keys that the source sees
// between the two are `own`. The grab keeps every other client's requests (their XTEST keys among
// them) out of the piece, and the server sends the marks and the raw events to the source in the
// order it made them. The marks carry a secret of the source's, so another client cannot forge one.
class OwnKeysMarker {
public:
    // Queues the mark on the sender's connection (no round trip: call it inside the grab).
    void mark(Display* display, bool begin) const;
    // Queues the mark of a hold's start (key_hold.h): subscribers get it as a HoldMark event after
    // every raw event the server made before it.
    void mark_hold(Display* display, std::uint64_t hold) const;

private:
    friend class RawInputSource;
    void send(Display* display, long kind, long detail) const;
    unsigned long window_ = 0; // 0: no source (nothing is sent)
    long secret_[2] = {0, 0};
};

// Keycodes that are down (after the event being delivered), of the user and synthetic alike.
using PressedKeys = std::bitset<256>;

struct RawInputOptions {
    std::string display_name; // empty: the DISPLAY environment variable
};

class RawInputSource {
public:
    // Connects, selects the raw events and starts the reading thread. Errors: "Failed to open X
    // display '{}'", "X Input extension 2.2 is not available".
    static common::Result<std::shared_ptr<RawInputSource>> open(RawInputOptions options = {});
    ~RawInputSource(); // stops the thread and disconnects
    RawInputSource(const RawInputSource&) = delete;
    RawInputSource& operator=(const RawInputSource&) = delete;

    using Subscriber = std::function<void(const RawInputEvent&, const PressedKeys&)>;

    // Ends a subscription when destroyed (or reset); once that returns the subscriber no longer
    // runs, unless it is the subscriber itself that ends it.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& o) noexcept;
        Subscription& operator=(Subscription&& o) noexcept;
        ~Subscription() { reset(); }
        void reset();
        explicit operator bool() const { return static_cast<bool>(owner_.lock()); }

    private:
        friend class RawInputSource;
        Subscription(std::weak_ptr<RawInputSource> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        std::weak_ptr<RawInputSource> owner_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Subscription subscribe(Subscriber subscriber);

    // The marks for the keys of this program's senders (see OwnKeysMarker).
    OwnKeysMarker own_keys_marker() const;

    PressedKeys pressed_keys() const;
    // The virtual-key code of a keycode in the current mapping (0 when none).
    std::uint16_t vk_for_keycode(unsigned keycode) const;

    struct Impl;

private:
    explicit RawInputSource(std::unique_ptr<Impl> impl);
    void unsubscribe(std::uint64_t id);
    std::unique_ptr<Impl> impl_;
    std::weak_ptr<RawInputSource> self_;
};

} // namespace corvane::platform::x11
