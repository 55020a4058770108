#pragma once
// The desktop's global shortcuts as this program holds them: a shortcut is a chord with a main key
// that the desktop keeps from the other applications and reports to us. The facility parses texts,
// tells whether a chord is registered, registers a chord with its handler, removes it, and calls
// each handler with the chord's presses and releases on its own thread ("corvane-hotkeys"), so a
// handler that waits never holds up the desktop side.
//
// The desktop side is a KeyGrabber (x11/key_grabs.h on X11; a scripted one in tests).
#include "common/result.h"
#include "platform/key_chord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

// Holds key chords for the program on the desktop.
class KeyGrabber {
public:
    // Called by the grabber while it holds its own lock: they only queue, never wait.
    struct Callbacks {
        std::function<void()> pressed;  // once per hold (repeats are not reported)
        std::function<void()> released;
    };
    virtual ~KeyGrabber() = default;
    // Takes the chord (with a main key) from the desktop; all or nothing. Errors name the cause.
    virtual common::Result<std::uint64_t> grab(const KeyChord& chord, Callbacks callbacks) = 0;
    virtual common::Status ungrab(std::uint64_t id) = 0;
};

// A grabber that refuses everything with one reason (no desktop to grab on).
std::shared_ptr<KeyGrabber> unavailable_key_grabber(std::string reason);

class GlobalShortcutFacility {
public:
    using Handler = std::function<void(const KeyChord& shortcut, bool pressed)>;

    explicit GlobalShortcutFacility(std::shared_ptr<KeyGrabber> grabber);
    ~GlobalShortcutFacility(); // releases every chord and stops the delivery thread
    GlobalShortcutFacility(const GlobalShortcutFacility&) = delete;
    GlobalShortcutFacility& operator=(const GlobalShortcutFacility&) = delete;

    // The chord of a shortcut text (key_chord.h); a text without a main key is an error
    // ("Shortcut has no main key: {}").
    common::Result<KeyChord> parse(std::string_view text) const;
    bool is_registered(const KeyChord& shortcut) const;
    // Errors: "Shortcut is already registered", or the grabber's reason.
    common::Status register_shortcut(const KeyChord& shortcut, Handler handler);
    // On success the handler is dropped. Error: "Shortcut is not registered", or the grabber's.
    common::Status unregister_shortcut(const KeyChord& shortcut);
    // The text form handed to handlers' users ("ctrl+shift+u").
    std::string text(const KeyChord& shortcut) const { return chord_text(shortcut); }

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace corvane::platform
