#include "support/process_memory.h"

#include <fstream>
#include <string>
#include <string_view>

namespace test_support {
namespace {

long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

} // namespace

long resident_kib() { return status_kib("VmRSS"); }
long peak_resident_kib() { return status_kib("VmHWM"); }

void restart_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace test_support
