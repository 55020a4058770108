#pragma once
// How long ago this process started, by the kernel's record of its start: the start-up's debug
// log gives each phase's time after the launch, the dynamic linking before main included. Inline:
// the desktop back end's module reads it too, and takes from the program only what it exports.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace common {

// None when the record cannot be read (no /proc).
inline std::optional<std::chrono::milliseconds> process_age() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The fields after the command name, which may hold spaces and parentheses: the start time
    // (field 22, clock ticks after boot) is the 20th of them.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && rest >> field; ++i) {
    }
    if (!rest) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    char* end = nullptr;
    const double started = std::strtod(field.c_str(), &end);
    if (end == field.c_str()) return std::nullopt;
    const double started_ms = started * 1000.0 / double(ticks);
    const double now_ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return std::chrono::milliseconds(static_cast<long long>(now_ms - started_ms));
}

} // namespace common
