#include "common/free_memory.h"

#include "common/debug_fmt.h"
#include "common/log.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace common {
namespace {

// This process's resident memory in MiB, from /proc/self/statm (0 when it cannot be read).
double resident_mib() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return read ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

} // namespace

void limit_allocator_arenas() {
    constexpr int kArenas = 1;
    if (mallopt(M_ARENA_MAX, kArenas) != 1)
        log::warn(kLogTarget, "The allocator's arenas could not be limited; freed memory may stay resident");
}

void release_free_memory() {
    const bool logged = log::enabled(log::Level::Debug, kLogTarget);
    const double before = logged ? resident_mib() : 0;
    const auto started = std::chrono::steady_clock::now();
    malloc_trim(0);
    if (logged)
        log::debug(kLogTarget, "Free memory returned to the system in {}: {:.1f} MB resident, was {:.1f} MB",
                   debug_duration(std::chrono::steady_clock::now() - started), resident_mib(), before);
}

} // namespace common
