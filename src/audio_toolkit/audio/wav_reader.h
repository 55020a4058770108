#pragma once
// Reading WAV files as 32-bit float samples: the headless transcription job and the retry of a
// history entry read recordings this way. A file is opened once and read whole, then parsed in
// memory, so a FIFO or a pipe (`vemtra -f <(...)`) works like a plain file.
#include "common/files.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::audio_toolkit {

struct WavFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    bool is_float = false; // "Float" samples, else "Int"
};

// A WAV file read whole: its bytes and its format.
struct WavFile {
    std::string bytes;
    WavFormat format;
};

// The largest WAV file read (a RIFF file cannot be larger).
inline constexpr std::uint64_t kMaxWavBytes = 0xFFFFFFFFull + 8;

// Opens the file once and reads it whole; an error when it cannot be read or is not a PCM or
// float WAV file. A data chunk whose size says 0 (or is unknown) while bytes follow it holds those
// bytes; a data chunk that declares more bytes than the file holds is an error naming the file.
common::Result<WavFile> read_wav(const std::filesystem::path& path);
// The same for a file of the data folder, which anything may stand in for: it must be a regular
// file (a FIFO or device never blocks the reader), and with Links::Refuse not a symbolic link.
common::Result<WavFile> read_wav(const std::filesystem::path& path, common::Links links);

// Every sample as a signed 16-bit integer divided by 32767.0, channels interleaved as stored.
// 8-bit samples are their unsigned value minus 128 before the division; wider or float samples
// fail, and so does a short read.
common::Result<std::vector<float>> wav_samples(const WavFile& wav);

// read_wav, then wav_samples.
common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);
common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, common::Links links);

} // namespace corvane::audio_toolkit
