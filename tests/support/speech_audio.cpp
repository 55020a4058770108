#include "support/speech_audio.h"

#include "audio_toolkit/audio/resampler.h"
#include "common/files.h"
#include "support/pulse_server.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

constexpr float kAudible = 0.02f;
constexpr std::size_t kWindow = 960;  // 60 ms at 16 kHz
constexpr std::size_t kStep = 480;    // windows tried 30 ms apart ...
// ... over the recording's first second of sound: a sound server on a machine whose every core is
// busy can deliver the first few hundred milliseconds after a press changed (a program's recording
// and a bare client's alike, sample for sample; seen up to 360 ms), and the first window found
// again then lies behind them.
constexpr std::size_t kTries = 32;
constexpr double kSameSound = 0.85;   // normalised correlation of a window found again

std::optional<std::size_t> first_audible(std::span<const float> samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > kAudible) return i;
    return std::nullopt;
}

// Where the window lies in the sound: the stretch with the highest normalised correlation, when it
// reaches kSameSound.
std::optional<std::size_t> find_window(std::span<const float> window, std::span<const float> sound) {
    if (sound.size() < window.size()) return std::nullopt;
    double window_energy = 0;
    for (float x : window) window_energy += double(x) * x;
    if (window_energy <= 0) return std::nullopt;
    // The sound's energy per stretch is kept as a running sum.
    double stretch_energy = 0;
    for (std::size_t i = 0; i < window.size(); ++i) stretch_energy += double(sound[i]) * sound[i];
    std::optional<std::size_t> best;
    double best_score = kSameSound;
    for (std::size_t p = 0;; ++p) {
        if (stretch_energy > 0) {
            double dot = 0;
            for (std::size_t i = 0; i < window.size(); ++i) dot += double(window[i]) * sound[p + i];
            const double score = dot / std::sqrt(window_energy * stretch_energy);
            if (score > best_score) {
                best_score = score;
                best = p;
            }
        }
        if (p + window.size() >= sound.size()) break;
        stretch_energy += double(sound[p + window.size()]) * sound[p + window.size()] - double(sound[p]) * sound[p];
    }
    return best;
}

} // namespace

std::vector<std::uint8_t> speech_bytes(const std::string& text, const std::filesystem::path& dir,
                                       std::chrono::milliseconds silence_after) {
    const auto wav = dir / "speech.wav", raw = dir / "speech.raw";
    if (run_program({"espeak-ng", "-w", wav.string(), text}) != 0) throw std::runtime_error("espeak-ng failed");
    if (run_program({"sox", wav.string(), "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw",
                     raw.string()}) != 0)
        throw std::runtime_error("sox failed");
    const auto bytes = common::read_file(raw);
    if (!bytes) throw std::runtime_error("cannot read " + raw.string());
    std::vector<std::uint8_t> out(bytes->begin(), bytes->end());
    out.resize(out.size() + static_cast<std::size_t>(silence_after.count()) * 48 * 2 * 2, 0);
    return out;
}

std::vector<float> to_16k_mono(std::span<const std::uint8_t> raw) {
    std::vector<float> mono(raw.size() / 4);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        std::int16_t l, r;
        std::memcpy(&l, raw.data() + 4 * i, 2);
        std::memcpy(&r, raw.data() + 4 * i + 2, 2);
        mono[i] = (static_cast<float>(l) / 32768.0f + static_cast<float>(r) / 32768.0f) / 2.0f;
    }
    auto resampler = corvane::audio_toolkit::FrameResampler::create(48000);
    if (!resampler) throw std::runtime_error(resampler.error());
    std::vector<float> out;
    auto sink = [&](std::span<const float> frame) { out.insert(out.end(), frame.begin(), frame.end()); };
    resampler->push(mono, sink);
    resampler->finish(sink);
    return out;
}

std::vector<float> read_wav_mono(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::vector<float> all(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> out(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += all[i * channels + c];
        out[i] = sum / static_cast<float>(channels);
    }
    return out;
}

namespace {

// Where the recording's first audible sample lies in the sound. A real-time microphone loses a few
// milliseconds here and there when the server reads late, so the first window that is found again
// decides: the recording's first audible sample lies that window's distance before where the
// window was found.
struct Located {
    std::size_t heard;     // the recording's first audible sample
    std::ptrdiff_t in_sound; // where that sample lies in the sound
};
std::optional<Located> locate_first_audible(std::span<const float> recording, std::span<const float> sound) {
    const auto heard = first_audible(recording);
    if (!heard) return std::nullopt;
    for (std::size_t k = 0; k < kTries; ++k) {
        const std::size_t from = *heard + k * kStep;
        if (from + kWindow > recording.size()) break;
        // (The window before may hold a little of what the pipe still had from before the sound.)
        if (auto found = find_window(recording.subspan(from, kWindow), sound))
            return Located{*heard, static_cast<std::ptrdiff_t>(*found) - static_cast<std::ptrdiff_t>(k * kStep)};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::milliseconds> start_missed(std::span<const float> recording, std::span<const float> sound) {
    const auto onset = first_audible(sound);
    const auto located = locate_first_audible(recording, sound);
    if (!onset || !located) return std::nullopt;
    const auto missed = std::max<std::ptrdiff_t>(0, located->in_sound - static_cast<std::ptrdiff_t>(*onset));
    return std::chrono::milliseconds(missed * 1000 / 16000);
}

std::optional<std::chrono::milliseconds> recording_start_in(std::span<const float> recording, std::span<const float> sound) {
    const auto located = locate_first_audible(recording, sound);
    if (!located) return std::nullopt;
    const auto start = located->in_sound - static_cast<std::ptrdiff_t>(located->heard);
    return std::chrono::milliseconds(start * 1000 / 16000);
}

} // namespace test_support
