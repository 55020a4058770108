// The recording's WAV file: header, sample conversion, replacement, free names and the read-back.
#include "audio_toolkit/audio/utils.h"
#include "audio_toolkit/audio/wav_reader.h"
#include "common/files.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

using namespace corvane::audio_toolkit;
namespace fs = std::filesystem;

std::uint32_t u32_at(const std::string& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
std::int16_t i16_at(const std::string& b, std::size_t off) {
    std::int16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}

TEST(Wav, SampleConversion) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.0f, 0}, Case{0.5f, 16383}, Case{-0.5f, -16383},
                   Case{2.0f, 32767}, Case{-2.0f, -32768}, Case{-1.5f, -32768}, Case{nan, 0},
                   Case{std::numeric_limits<float>::infinity(), 32767}, Case{1e-6f, 0}})
        EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
}

TEST(Wav, HeaderAndSizes) {
    test_support::TempDir dir;
    struct Case {
        std::vector<float> samples;
        std::size_t file_size;
    };
    for (const auto& c : {Case{{}, 44}, Case{{0.25f}, 46},
                          Case{{1.0f, -1.0f, 0.0f, 0.5f, -0.5f, 2.0f, -2.0f}, 58}}) {
        auto path = dir / "rec.wav";
        ASSERT_TRUE(save_wav_file(path, c.samples));
        auto bytes = common::read_file(path);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), c.file_size);
        EXPECT_EQ(bytes->substr(0, 4), "RIFF");
        EXPECT_EQ(u32_at(*bytes, 4), 36 + 2 * c.samples.size());
        EXPECT_EQ(bytes->substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(*bytes, 16), 16u);
        EXPECT_EQ(i16_at(*bytes, 20), 1);
        EXPECT_EQ(i16_at(*bytes, 22), 1);
        EXPECT_EQ(u32_at(*bytes, 24), 16000u);
        EXPECT_EQ(u32_at(*bytes, 28), 32000u);
        EXPECT_EQ(i16_at(*bytes, 32), 2);
        EXPECT_EQ(i16_at(*bytes, 34), 16);
        EXPECT_EQ(bytes->substr(36, 4), "data");
        EXPECT_EQ(u32_at(*bytes, 40), 2 * c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(i16_at(*bytes, 44 + 2 * i), wav_sample(c.samples[i]));
    }
}

TEST(Wav, WrittenFileVerifiesAndCountsAreChecked) {
    test_support::TempDir dir;
    auto path = dir / "rec.wav";
    std::vector<float> samples(16000, 0.1f);
    ASSERT_TRUE(save_wav_file(path, samples));
    EXPECT_TRUE(verify_wav_file(path, 16000));
    auto mismatch = verify_wav_file(path, 16001);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "WAV sample count mismatch: expected 16001, got 16000");

    ASSERT_TRUE(common::write_file_atomic(dir / "junk.wav", "not a wav file at all"));
    EXPECT_FALSE(verify_wav_file(dir / "junk.wav", 0));
    EXPECT_FALSE(verify_wav_file(dir / "missing.wav", 0));
}

TEST(Wav, ReplacesAnExistingFileButNeverCreatesFolders) {
    test_support::TempDir dir;
    auto path = dir / "rec.wav";
    ASSERT_TRUE(save_wav_file(path, std::vector<float>(100, 0.5f)));
    ASSERT_TRUE(save_wav_file(path, std::vector<float>(3, 0.5f)));
    EXPECT_EQ(fs::file_size(path), 50u);

    auto missing = save_wav_file(dir / "no" / "such" / "rec.wav", std::vector<float>(3, 0.5f));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(Wav, NewFilesTakeAFreeName) {
    test_support::TempDir dir;
    auto path = dir / "corvane-1700000000.wav";
    std::vector<fs::path> written;
    for (int i = 0; i < 3; ++i) {
        auto r = save_new_wav_file(path, std::vector<float>(10 + i, 0.1f));
        ASSERT_TRUE(r) << r.error();
        written.push_back(*r);
    }
    EXPECT_EQ(written, (std::vector<fs::path>{path, dir / "corvane-1700000000-1.wav", dir / "corvane-1700000000-2.wav"}));
    EXPECT_TRUE(verify_wav_file(written[0], 10)) << "the first recording is untouched";
    EXPECT_TRUE(verify_wav_file(written[2], 12));
    EXPECT_FALSE(save_new_wav_file(dir / "missing" / "x.wav", std::vector<float>(1)));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// A write that fails once the file exists (here: the process's file size limit, as on a full disk)
// removes that file and answers the write's own error, instead of trying other names and leaving
// a partial file under each.
TEST(WavDeathTest, AFailedWriteLeavesNoPartialFile) {
    test_support::TempDir dir;
    auto write_over_the_limit = [&] {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        auto r = save_new_wav_file(dir / "rec.wav", std::vector<float>(16000, 0.25f));
        std::fprintf(stderr, "%s\n", r ? "saved" : r.error().c_str());
        std::exit(r ? 1 : 0);
    };
    EXPECT_EXIT(write_over_the_limit(), testing::ExitedWithCode(0), "File too large \\(os error 27\\)");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// A recording too long for the WAV header's sizes is refused before anything is written.
TEST(Wav, TooLongForWavIsRefusedBeforeWriting) {
    test_support::TempDir dir;
    // Address space for 2^31 samples that is never touched.
    const std::size_t count = (std::size_t(1) << 31);
    void* region = ::mmap(nullptr, count * sizeof(float), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::span<const float> huge(static_cast<const float*>(region), count);
    auto r = save_new_wav_file(dir / "rec.wav", huge);
    ::munmap(region, count * sizeof(float));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recording too long for a WAV file");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// A file cut short (here: half of its samples gone) is not read as a complete recording.
TEST(Wav, ATruncatedFileIsAnErrorNamingIt) {
    test_support::TempDir dir;
    auto path = dir / "cut.wav";
    ASSERT_TRUE(save_wav_file(path, std::vector<float>(1000, 0.25f)));
    ASSERT_TRUE(read_wav_samples(path));
    fs::resize_file(path, 44 + 1000);
    auto cut = read_wav_samples(path);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "WAV data is truncated: " + path.string());
    // A writer that could not seek back leaves the data size unknown: what is there is read.
    auto bytes = *common::read_file(path);
    std::memset(bytes.data() + 40, 0xff, 4);
    ASSERT_TRUE(common::write_file_atomic(path, bytes));
    auto unknown = read_wav_samples(path);
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->size(), 500u);
}

} // namespace
