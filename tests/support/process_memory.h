#pragma once
// This process's memory as the kernel counts it (/proc/self/status), for benchmarks that report what
// a step adds at its peak.

namespace test_support {

// VmRSS and VmHWM in KiB (0 when they cannot be read).
long resident_kib();
long peak_resident_kib();
// Starts the peak (VmHWM) again from the memory resident now.
void restart_peak_memory();

} // namespace test_support
