#pragma once
// Reading WAV files as 32-bit float samples: the headless transcription job and the retry of a
// history entry read recordings this way.
#include "common/files.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvane::audio_toolkit {

struct WavFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    bool is_float = false; // "Float" samples, else "Int"
};

// Opens the file as a WAV file and reports its format; an error when it cannot be opened or is not
// a PCM or float WAV file.
common::Result<WavFormat> read_wav_format(const std::filesystem::path& path);

// Every sample as a signed 16-bit integer divided by 32767.0, channels interleaved as stored.
// 8-bit samples are their unsigned value minus 128 before the division; wider or float samples
// fail, and so does a short read.
common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);
// The same for a file of the data folder, which anything may stand in for: it must be a regular
// file (a FIFO or device never blocks the reader), and with Links::Refuse not a symbolic link.
common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, common::Links links);

} // namespace corvane::audio_toolkit
