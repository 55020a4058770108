#include "audio_toolkit/audio/wav_reader.h"

#include "common/files.h"

#include <fmt/core.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace corvane::audio_toolkit {
namespace {

struct Closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using File = std::unique_ptr<SNDFILE, Closer>;

// libsndfile reading the file's bytes in memory.
struct MemoryStream {
    const std::string* bytes = nullptr;
    sf_count_t pos = 0;
};

sf_count_t stream_length(void* user) { return sf_count_t(static_cast<MemoryStream*>(user)->bytes->size()); }

sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    const sf_count_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? stream_length(user) : 0;
    s->pos = std::clamp<sf_count_t>(base + offset, 0, stream_length(user));
    return s->pos;
}

sf_count_t stream_read(void* ptr, sf_count_t count, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(stream_length(user) - s->pos, 0, count);
    std::memcpy(ptr, s->bytes->data() + s->pos, std::size_t(n));
    s->pos += n;
    return n;
}

sf_count_t stream_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t stream_tell(void* user) { return static_cast<MemoryStream*>(user)->pos; }

// The file's bytes opened by libsndfile.
struct Opened {
    MemoryStream stream;
    SF_INFO info{};
    File file;
};

std::unique_ptr<Opened> open_bytes(const std::string& bytes) {
    static SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, stream_write, stream_tell};
    auto o = std::make_unique<Opened>();
    o->stream.bytes = &bytes;
    o->file.reset(sf_open_virtual(&io, SFM_READ, &o->info, &o->stream));
    return o;
}

// Describes what libsndfile opened (or failed to).
common::Result<WavFormat> format_of(const Opened& o) {
    if (!o.file) return common::err(sf_strerror(nullptr));
    if ((o.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return common::err("not a WAV file");
    WavFormat f;
    f.sample_rate = static_cast<std::uint32_t>(o.info.samplerate);
    f.channels = static_cast<std::uint16_t>(o.info.channels);
    switch (o.info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: f.bits_per_sample = 8; break;
    case SF_FORMAT_PCM_16: f.bits_per_sample = 16; break;
    case SF_FORMAT_PCM_24: f.bits_per_sample = 24; break;
    case SF_FORMAT_PCM_32: f.bits_per_sample = 32; break;
    case SF_FORMAT_FLOAT: f.bits_per_sample = 32; f.is_float = true; break;
    case SF_FORMAT_DOUBLE: f.bits_per_sample = 64; f.is_float = true; break;
    default: return common::err("unsupported WAV sample encoding");
    }
    return f;
}

std::uint32_t u32_le(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

void put_u32_le(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The offset of the "data" chunk's size field in a RIFF/WAVE file; none when there is none.
std::optional<std::size_t> data_size_field(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
    std::uint64_t offset = 12; // after "RIFF", its size and "WAVE"
    while (offset + 8 <= bytes.size()) {
        if (bytes.compare(std::size_t(offset), 4, "data") == 0) return std::size_t(offset + 4);
        const std::uint32_t size = u32_le(bytes.data() + offset + 4);
        offset += 8 + std::uint64_t(size) + (size & 1); // chunks are padded to even sizes
    }
    return std::nullopt;
}

// The data chunk's declared size against the bytes that follow it. More than there is: the file
// was cut short. 0 or 0xFFFFFFFF (a writer that could not go back to fill the size in) with bytes
// after it: those bytes are the data, and the header is made to say so before it is parsed.
common::Status settle_data_size(std::string& bytes, const std::filesystem::path& path) {
    const auto field = data_size_field(bytes);
    if (!field) return {};
    const std::uint64_t there = bytes.size() - (*field + 4);
    const std::uint32_t declared = u32_le(bytes.data() + *field);
    if (declared == 0 || declared == 0xFFFFFFFFu) {
        if (there > 0) put_u32_le(bytes.data() + *field, std::uint32_t(std::min<std::uint64_t>(there, 0xFFFFFFFEu)));
        return {};
    }
    if (declared > there) return common::err(fmt::format("WAV data is truncated: {}", path.string()));
    return {};
}

// The bytes read whole, checked and described.
common::Result<WavFile> parsed(std::string bytes, const std::filesystem::path& path) {
    if (auto settled = settle_data_size(bytes, path); !settled) return std::unexpected(settled.error());
    WavFile wav{std::move(bytes), {}};
    auto format = format_of(*open_bytes(wav.bytes));
    if (!format) return std::unexpected(format.error());
    wav.format = *format;
    return wav;
}

} // namespace

common::Result<WavFile> read_wav(const std::filesystem::path& path) {
    // One open, read to the end: a FIFO's writer is met once, and its data read once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::err(std::strerror(errno));
    auto bytes = common::read_to_end(fd, kMaxWavBytes);
    ::close(fd);
    if (!bytes) return std::unexpected(bytes.error());
    return parsed(std::move(*bytes), path);
}

common::Result<WavFile> read_wav(const std::filesystem::path& path, common::Links links) {
    auto bytes = common::read_regular_file(path, kMaxWavBytes, links);
    if (!bytes) return common::err(bytes.error().text);
    return parsed(std::move(*bytes), path);
}

common::Result<std::vector<float>> wav_samples(const WavFile& wav) {
    if (wav.format.is_float) return common::err("float samples cannot be read as 16-bit integers");
    if (wav.format.bits_per_sample > 16)
        return common::err(fmt::format("{}-bit samples cannot be read as 16-bit integers", wav.format.bits_per_sample));
    auto o = open_bytes(wav.bytes);
    if (!o->file) return common::err(sf_strerror(nullptr));
    const auto total = static_cast<std::size_t>(o->info.frames) * std::size_t(o->info.channels);
    std::vector<short> raw(total);
    const auto got = sf_read_short(o->file.get(), raw.data(), sf_count_t(total));
    if (got < 0 || std::size_t(got) != total) return common::err("failed to read the whole WAV file");
    std::vector<float> out(total);
    // libsndfile scales 8-bit samples up to 16 bits; the 8-bit value is the top byte.
    const bool eight = wav.format.bits_per_sample == 8;
    for (std::size_t i = 0; i < total; ++i) out[i] = float(eight ? raw[i] / 256 : raw[i]) / 32767.0f;
    return out;
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
    auto wav = read_wav(path);
    if (!wav) return std::unexpected(wav.error());
    return wav_samples(*wav);
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, common::Links links) {
    auto wav = read_wav(path, links);
    if (!wav) return std::unexpected(wav.error());
    return wav_samples(*wav);
}

} // namespace corvane::audio_toolkit
