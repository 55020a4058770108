#include "common/thread_name.h"

#include <pthread.h>

namespace common {
namespace {
thread_local std::string t_name;
}

void set_current_thread_name(std::string_view name) {
    std::size_t n = std::min<std::size_t>(name.size(), 15);
    // Never cut inside a UTF-8 sequence.
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    // The system's name first: it takes no allocation, so a new thread has it before it can wait.
    char os[16] = {};
    name.copy(os, n);
    pthread_setname_np(pthread_self(), os);
    t_name = std::string(name);
}

std::string current_thread_name() {
    if (!t_name.empty()) return t_name;
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

} // namespace common
