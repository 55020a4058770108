#include "support/wav_files.h"

#include <sndfile.h>

#include <stdexcept>

namespace test_support {

void write_wav(const std::filesystem::path& path, int rate, int channels, int subformat,
               const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    sf_write_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

} // namespace test_support
