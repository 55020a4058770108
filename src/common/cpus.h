#pragma once
// The processors this process may run on: its affinity mask (sched_getaffinity), which `taskset`,
// a container's CPU set or a slice of a larger machine narrow, not the machine's count
// (std::thread::hardware_concurrency).

namespace common {

// The CPUs of the mask (at least 1; the machine's count when the mask cannot be read).
unsigned usable_cpus();
// Whether the mask leaves out some of the machine's online CPUs (false when it cannot be read).
bool cpus_narrowed();
// The cores those CPUs belong to, hyper-threads of one core counted once (at least 1): where a
// core's topology cannot be read, each of its CPUs counts as a core.
unsigned usable_cores();

} // namespace common
