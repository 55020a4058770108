#pragma once
// Writes WAV files of any layout for tests.
#include <filesystem>
#include <vector>

namespace test_support {

// format: a libsndfile subformat (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...) inside a WAV container.
void write_wav(const std::filesystem::path& path, int rate, int channels, int subformat,
               const std::vector<float>& samples);

} // namespace test_support
