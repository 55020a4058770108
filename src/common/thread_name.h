#pragma once
#include <string>
#include <string_view>

namespace common {

// Names the calling thread. Linux keeps at most 15 bytes, so the OS name is cut (at a UTF-8
// boundary); the full name is kept for log lines and returned by current_thread_name().
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

} // namespace common
