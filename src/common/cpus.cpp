#include "common/cpus.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <thread>

namespace common {
namespace {

// The mask of the calling thread (a process's threads inherit their creator's); false when it
// cannot be read.
bool affinity(cpu_set_t& set) {
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0;
}

// The CPUs that share the CPU's core, as the kernel lists them ("0-1", "3,7"); empty when unknown.
std::string core_of(int cpu) {
    const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    for (const char* file : {"core_cpus_list", "thread_siblings_list"}) {
        std::ifstream in(topology + file);
        std::string list;
        if (std::getline(in, list) && !list.empty()) return list;
    }
    return {};
}

} // namespace

unsigned usable_cpus() {
    cpu_set_t set;
    if (!affinity(set)) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(CPU_COUNT(&set));
}

bool cpus_narrowed() {
    cpu_set_t set;
    return affinity(set) && static_cast<unsigned>(CPU_COUNT(&set)) < std::thread::hardware_concurrency();
}

unsigned usable_cores() {
    cpu_set_t set;
    if (!affinity(set)) return std::max(1u, std::thread::hardware_concurrency());
    std::set<std::string> cores;
    unsigned unknown = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        if (auto core = core_of(cpu); !core.empty()) cores.insert(std::move(core));
        else ++unknown;
    }
    return std::max(1u, static_cast<unsigned>(cores.size()) + unknown);
}

} // namespace common
