#pragma once
// Holding the user's keys (KeyHold, platform/desktop.h) on the program's display connection: every
// keyboard of the server (its own ones and the XTEST device, through which other programs type for
// the user) is grabbed as an input device (XIGrabDevice) by this connection, so that their keys come
// to it instead of to a window, in order, and nothing else about the focus changes. The program's
// own keys go out through the XTEST device too: the key simulator lets it go for each piece of its
// keys, inside the piece's server grab, and takes it again before the grab ends (own_keys_begin and
// own_keys_end), so no other program's key passes meanwhile. The hold's start is marked for the raw
// input source after the grabs (OwnKeysMarker::mark_hold). Released, the kept keys are sent through
// XTEST, inside one server grab, between the marks of the program's own keys.
#include "platform/desktop.h"
#include "platform/x11/raw_input.h"

#include <memory>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

class X11Display;

common::Result<std::unique_ptr<KeyHold>> hold_user_keys(std::shared_ptr<X11Display> display, OwnKeysMarker marker,
                                                        std::uint64_t hold);

// The key simulator's side, on the display thread inside its server grab, around each piece of its
// own keys; nothing when no hold is in force on this thread's connection.
void own_keys_begin(Display* display);
void own_keys_end(Display* display);

} // namespace corvane::platform::x11
