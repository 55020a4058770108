#pragma once
// Test content that differs from position to position (and from seed to seed), so that a byte
// written at the wrong offset is caught.
#include <cstdint>
#include <string>

namespace test_support {

inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
    std::string out(n, '\0');
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

} // namespace test_support
