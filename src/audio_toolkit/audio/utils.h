#pragma once
// The recording's WAV file: 16 kHz mono 16-bit PCM with the plain 44-byte header, and the check
// that reads it back.
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace corvane::audio_toolkit {

// Writes the samples (each x stored as trunc(clamp(x * 32767, -32768, 32767)), NaN as 0), replacing
// a file of that name. An error names the failing step; a file already created stays.
common::Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples);

// The same, but never replaces a file: when the name is taken it tries "{stem}-1{ext}",
// "{stem}-2{ext}", ... and returns the name it wrote. A write that fails removes the file it created
// and answers the write's own error; samples too many for a WAV file fail before anything is written.
common::Result<std::filesystem::path> save_new_wav_file(const std::filesystem::path& path,
                                                        std::span<const float> samples);

// Reads the file's header with the WAV reader and checks that it holds `expected_samples` samples:
// "WAV sample count mismatch: expected {}, got {}".
common::Status verify_wav_file(const std::filesystem::path& path, std::uint64_t expected_samples);

// One sample as stored.
std::int16_t wav_sample(float x);

} // namespace corvane::audio_toolkit
