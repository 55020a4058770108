#pragma once
// Speech as the tests play it into the microphone and find it again in what the program recorded:
// espeak-ng's voice as the pipe source's raw format, that raw audio as the program's 16 kHz mono,
// recordings read back, and how much of a sound's start a recording missed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// espeak-ng's voice for the text as signed 16-bit, 48 kHz stereo raw audio (the pipe source's
// format), with some silence after it so that the voice-activity detector closes the phrase.
// `dir` holds the intermediate files.
std::vector<std::uint8_t> speech_bytes(const std::string& text, const std::filesystem::path& dir,
                                       std::chrono::milliseconds silence_after = std::chrono::milliseconds(250));

// Raw audio of that format as 16 kHz mono float samples, through the program's own down-mix and
// resampler.
std::vector<float> to_16k_mono(std::span<const std::uint8_t> raw48k_stereo);

// The samples of a WAV file, channels averaged (no rate conversion).
std::vector<float> read_wav_mono(const std::filesystem::path& path);

// How much of the start of `sound` (from its first audible sample on) `recording` misses: the
// recording's first audible stretch is looked for in the sound (both 16 kHz mono), and the answer
// is how far after the sound's own start it lies. None when it is not found in the sound (the
// recording holds something else, or nothing audible).
std::optional<std::chrono::milliseconds> start_missed(std::span<const float> recording, std::span<const float> sound);

// Where the recording's first sample lies in `sound` (both 16 kHz mono), in milliseconds from the
// sound's first sample; negative when the recording began before the sound. Found through the
// recording's first audible stretch, as start_missed finds it; none when that is not in the sound.
// With the time the sound started at, it tells when the recording began.
std::optional<std::chrono::milliseconds> recording_start_in(std::span<const float> recording, std::span<const float> sound);

} // namespace test_support
