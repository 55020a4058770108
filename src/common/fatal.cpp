#include "common/fatal.h"

#include <cstdio>
#include <unistd.h>

namespace common {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(101);
}

} // namespace common
