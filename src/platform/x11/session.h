#pragma once
// The program's own X11 input objects: one display connection with its thread (display.h) and one
// raw input source (raw_input.h), opened from DISPLAY on first use and kept for the life of the
// process. Only windowed runs ask for them; a run without windows never connects to X.
//
//   auto display = platform::x11::program_display();
//   if (!display) return common::err(display.error());
//   (*display)->run([](Display* d) { ... });
#include "common/result.h"
#include "platform/x11/display.h"
#include "platform/x11/raw_input.h"

#include <memory>

namespace corvane::platform::x11 {

// A failure is not remembered: the next call tries again.
common::Result<std::shared_ptr<X11Display>> program_display();
common::Result<std::shared_ptr<RawInputSource>> program_raw_input();

} // namespace corvane::platform::x11
