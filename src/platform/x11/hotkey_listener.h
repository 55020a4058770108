#pragma once
// The keyboard-hook listener on X11: chords are watched through the raw input source, and those
// registered to be withheld are also grabbed (the keyboard-hook back end withholds every chord with
// a main key). Key capture reads the same source. Both answer to the user's keys only
// (is_user_key): the program's own typing never starts or ends a chord and is never captured.
#include "platform/global_shortcuts.h"
#include "platform/hotkey_listener.h"
#include "platform/x11/raw_input.h"

#include <memory>

namespace corvane::platform::x11 {

common::Result<std::unique_ptr<HotkeyListener>> create_hotkey_listener(std::shared_ptr<RawInputSource> raw,
                                                                       std::shared_ptr<KeyGrabber> grabber,
                                                                       HotkeyWake wake);

common::Result<std::unique_ptr<RawKeyListener>> create_raw_key_listener(std::shared_ptr<RawInputSource> raw);

} // namespace corvane::platform::x11
