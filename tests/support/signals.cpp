#include "support/signals.h"

#include <cmath>

namespace test_support {

std::vector<float> sine_wave(std::size_t n, float freq_hz, float amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2.0f * 3.14159265f * freq_hz * static_cast<float>(i) / 16000.0f);
    return x;
}

} // namespace test_support
