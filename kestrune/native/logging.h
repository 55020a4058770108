#pragma once
// The bridge from the library's log lines into the program's log, under the target
// "kestrune_native::logging". Lines pass through the redaction rule for text: they are written as
// they are only while log content is on.
#include <cstdint>

namespace kestrune::native {

// The callback handed to the library: a null text is ignored; trailing line feeds are removed;
// levels 1 info, 2 warn, 3 error, 4 debug, 5 info; other levels drop the line.
void native_log_callback(std::uint32_t level, const char* text, void* user);

// Installs native_log_callback in the library (user pointer null). Called once at start-up, before
// init_backends_default. Does nothing when the library cannot be loaded.
void set_log_callback();

} // namespace kestrune::native
