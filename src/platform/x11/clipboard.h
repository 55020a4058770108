#pragma once
// The CLIPBOARD selection, owned by a thread of its own ("corvane-clipboard") on a connection of its
// own: it answers paste targets while callers on any thread (the main thread among them) sleep
// through a paste, so a pasted text is served before the previous contents go back. It offers
// every target it was given (text, images) in full, large ones incrementally, and reads another
// owner's targets the same way.
#include "platform/desktop.h"

#include <memory>
#include <string>

namespace corvane::platform::x11 {

// Waits (for a paste target's fetch, for another owner's answer) run on `clock` (the real clock
// when null). Error: "Failed to open X display '{}'".
common::Result<std::shared_ptr<Clipboard>> open_clipboard(const std::string& display_name = {},
                                                         std::shared_ptr<common::Clock> clock = nullptr);

} // namespace corvane::platform::x11
