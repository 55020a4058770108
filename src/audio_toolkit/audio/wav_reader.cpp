#include "audio_toolkit/audio/wav_reader.h"

#include "common/files.h"

#include <fmt/core.h>
#include <sndfile.h>

#include <memory>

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

} // namespace

common::Result<WavFormat> read_wav_format(const std::filesystem::path& path) {
    auto o = open_wav(path);
    if (!o) return std::unexpected(o.error());
    return o->format;
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
    auto o = open_wav(path);
    if (!o) return std::unexpected(o.error());
    return read_samples(*o);
}

common::Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, common::Links links) {
    auto file = common::open_regular_file(path, links);
    if (!file) return common::err(file.error().text);
    Opened opened;
    opened.file.reset(sf_open_fd(file->fd(), SFM_READ, &opened.info, 0));
    auto o = checked_wav(std::move(opened));
    if (!o) return std::unexpected(o.error());
    return read_samples(*o);
}

} // namespace corvane::audio_toolkit
