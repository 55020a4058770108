#include "audio_toolkit/audio/wav_reader.h"

#include "common/files.h"

#include <fmt/core.h>
#include <sndfile.h>

#include <cstring>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::audio_toolkit {
namespace {

struct Closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using File = std::unique_ptr<SNDFILE, Closer>;

struct Opened {
    File file;
    SF_INFO info{};
    WavFormat format;
};

// Describes a file libsndfile opened into `o` (or failed to).
common::Result<Opened> checked_wav(Opened o) {
    if (!o.file) return common::err(sf_strerror(nullptr));
    if ((o.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return common::err("not a WAV file");
    o.format.sample_rate = static_cast<std::uint32_t>(o.info.samplerate);
    o.format.channels = static_cast<std::uint16_t>(o.info.channels);
    switch (o.info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: o.format.bits_per_sample = 8; break;
    case SF_FORMAT_PCM_16: o.format.bits_per_sample = 16; break;
    case SF_FORMAT_PCM_24: o.format.bits_per_sample = 24; break;
    case SF_FORMAT_PCM_32: o.format.bits_per_sample = 32; break;
    case SF_FORMAT_FLOAT: o.format.bits_per_sample = 32; o.format.is_float = true; break;
    case SF_FORMAT_DOUBLE: o.format.bits_per_sample = 64; o.format.is_float = true; break;
    default: return common::err("unsupported WAV sample encoding");
    }
    return o;
}

common::Result<Opened> open_wav(const std::filesystem::path& path) {
    Opened o;
    o.file.reset(sf_open(path.c_str(), SFM_READ, &o.info));
    return checked_wav(std::move(o));
}

common::Result<std::vector<float>> read_samples(Opened& o) {
    if (o.format.is_float) return common::err("float samples cannot be read as 16-bit integers");
    if (o.format.bits_per_sample > 16)
        return common::err(fmt::format("{}-bit samples cannot be read as 16-bit integers", o.format.bits_per_sample));
    const auto total = static_cast<std::size_t>(o.info.frames) * std::size_t(o.info.channels);
    std::vector<short> raw(total);
    const auto got = sf_read_short(o.file.get(), raw.data(), sf_count_t(total));
    if (got < 0 || std::size_t(got) != total) return common::err("failed to read the whole WAV file");
    std::vector<float> out(total);
    // libsndfile scales 8-bit samples up to 16 bits; the 8-bit value is the top byte.
    const bool eight = o.format.bits_per_sample == 8;
    for (std::size_t i = 0; i < total; ++i) out[i] = float(eight ? raw[i] / 256 : raw[i]) / 32767.0f;
    return out;
}

std::uint32_t u32_le(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Whether the "data" chunk of a RIFF/WAVE file holds as many bytes as its header declares (read
// with pread: the descriptor's offset stays). Only a regular file can be measured; 0 and 0xFFFFFFFF
// stand for an unknown length (a writer that could not seek back), which reads as what is there.
common::Status check_data_complete(int fd, const std::filesystem::path& path) {
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto file_size = std::uint64_t(st.st_size);
    std::uint64_t offset = 12; // after "RIFF", its size and "WAVE"
    std::optional<std::uint64_t> end;
    unsigned char head[12];
    if (regular && ::pread(fd, head, 12, 0) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        unsigned char chunk[8];
        while (offset + 8 <= file_size && ::pread(fd, chunk, 8, off_t(offset)) == 8) {
            const std::uint32_t size = u32_le(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (size != 0 && size != 0xFFFFFFFFu) end = offset + 8 + size;
                break;
            }
            offset += 8 + size + (size & 1); // chunks are padded to even sizes
        }
    }
    if (end && *end > file_size) return common::err(fmt::format("WAV data is truncated: {}", path.string()));
    return {};
}

} // namespace

common::Result<WavFormat> read_wav_format(const std::filesystem::path& path) {
    auto o = open_wav(path);
    if (!o) return std::unexpected(o.error());
    return o->format;
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
    auto o = open_wav(path);
    if (!o) return std::unexpected(o.error());
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
        auto complete = check_data_complete(fd, path);
        ::close(fd);
        if (!complete) return std::unexpected(complete.error());
    }
    return read_samples(*o);
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, common::Links links) {
    auto file = common::open_regular_file(path, links);
    if (!file) return common::err(file.error().text);
    Opened opened;
    opened.file.reset(sf_open_fd(file->fd(), SFM_READ, &opened.info, 0));
    auto o = checked_wav(std::move(opened));
    if (!o) return std::unexpected(o.error());
    if (auto complete = check_data_complete(file->fd(), path); !complete) return std::unexpected(complete.error());
    return read_samples(*o);
}

} // namespace corvane::audio_toolkit
