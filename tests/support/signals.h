#pragma once
// Test audio.
#include <cstddef>
#include <vector>

namespace test_support {

// amplitude * sin(2 pi freq t) at 16 kHz, n samples.
std::vector<float> sine_wave(std::size_t n, float freq_hz = 1000.0f, float amplitude = 0.5f);

} // namespace test_support
