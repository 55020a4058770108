#pragma once
// Start-up of the native speech library: its log lines join the program's log, its default compute
// back ends start, and the devices found are logged. Called once, headless or not.
namespace corvane {

void init_transcribe_backends();

} // namespace corvane
