#pragma once
// What one client asks of the X server, seen through the server's RECORD extension.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace test_support {

// How many requests of these major opcodes one client sends while `during` runs; `client` is any
// resource of it (a window it made, an XID). None when the server's recording did not start or end.
std::optional<std::size_t> requests_of(const std::string& display, unsigned long client, std::initializer_list<std::uint8_t> opcodes,
                                       const std::function<void()>& during);

} // namespace test_support
