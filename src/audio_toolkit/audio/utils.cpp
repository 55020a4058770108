#include "audio_toolkit/audio/utils.h"

#include "common/debug_fmt.h"
#include "common/log.h"

#include <sndfile.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::audio_toolkit {
namespace {

// Recordings are the user's voice: readable by the user alone.
constexpr mode_t kRecordingMode = 0600;

std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, 44> header() {
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 0);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 1);
    put_u32(h.data() + 24, 16000);
    put_u32(h.data() + 28, 32000);
    put_u16(h.data() + 32, 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, 0);
    return h;
}

constexpr std::string_view kTooLong = "recording too long for a WAV file";

// Whether the sizes of the header can hold the samples.
bool fits_wav(std::span<const float> samples) { return samples.size() * 2ull + 36 <= UINT32_MAX; }

// Writes header, samples and sizes to an open descriptor (which it closes). The samples fit.
common::Status write_wav(int fd, std::span<const float> samples) {
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        ::close(fd);
        return common::err(os_error(e));
    }
    auto fail = [&]() -> common::Status {
        int e = errno ? errno : EIO;
        std::fclose(f);
        return common::err(os_error(e));
    };
    errno = 0;
    auto h = header();
    if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) return fail();
    std::array<std::uint8_t, 8192> buf;
    std::size_t used = 0;
    for (float x : samples) {
        put_u16(buf.data() + used, static_cast<std::uint16_t>(wav_sample(x)));
        used += 2;
        if (used == buf.size()) {
            if (std::fwrite(buf.data(), 1, used, f) != used) return fail();
            used = 0;
        }
    }
    if (used && std::fwrite(buf.data(), 1, used, f) != used) return fail();
    const std::uint64_t data_size = samples.size() * 2ull;
    std::uint8_t size_bytes[4];
    put_u32(size_bytes, static_cast<std::uint32_t>(36 + data_size));
    if (std::fseek(f, 4, SEEK_SET) != 0 || std::fwrite(size_bytes, 1, 4, f) != 4) return fail();
    put_u32(size_bytes, static_cast<std::uint32_t>(data_size));
    if (std::fseek(f, 40, SEEK_SET) != 0 || std::fwrite(size_bytes, 1, 4, f) != 4) return fail();
    if (std::fflush(f) != 0) return fail();
    if (std::fclose(f) != 0) return common::err(os_error(errno));
    return {};
}

void log_saved(const std::filesystem::path& path) {
    common::log::debug(kLogTarget, "Saved WAV file: {}", common::debug_path(path));
}

} // namespace

std::int16_t wav_sample(float x) {
    if (std::isnan(x)) return 0;
    float v = std::clamp(x * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(v); // truncation toward zero
}

common::Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
    if (!fits_wav(samples)) return common::err(std::string(kTooLong));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kRecordingMode);
    if (fd < 0) return common::err(os_error(errno));
    if (auto r = write_wav(fd, samples); !r) return r;
    log_saved(path);
    return {};
}

common::Result<std::filesystem::path> save_new_wav_file(const std::filesystem::path& path,
                                                        std::span<const float> samples) {
    if (!fits_wav(samples)) return common::err(std::string(kTooLong));
    const auto stem = path.stem().string();
    const auto ext = path.extension().string();
    for (int i = 0; i < 1000; ++i) {
        auto candidate = i == 0 ? path : path.parent_path() / fmt::format("{}-{}{}", stem, i, ext);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kRecordingMode);
        if (fd < 0) {
            if (errno == EEXIST) continue; // taken: the next name
            return common::err(os_error(errno));
        }
        if (auto r = write_wav(fd, samples); !r) {
            // The file is ours and incomplete: it goes, and the write's own error is the answer.
            ::unlink(candidate.c_str());
            return std::unexpected(r.error());
        }
        log_saved(candidate);
        return candidate;
    }
    return common::err(fmt::format("no free file name for {}", common::debug_path(path)));
}

common::Status verify_wav_file(const std::filesystem::path& path, std::uint64_t expected_samples) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return common::err(sf_strerror(nullptr));
    const bool is_wav_pcm16 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                              (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    const auto count = static_cast<std::uint32_t>(info.frames * info.channels);
    sf_close(f);
    if (!is_wav_pcm16) return common::err("not a 16-bit PCM WAV file");
    if (count != expected_samples)
        return common::err(fmt::format("WAV sample count mismatch: expected {}, got {}", expected_samples, count));
    return {};
}

} // namespace corvane::audio_toolkit
