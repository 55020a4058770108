// The headless command line cleans what the model heard: a scripted native model answers
// "um the the the meta prolol dose" and, with Metoprolol among the custom words, the job prints
// the cleaned text.
#include "support/child_process.h"
#include "support/model_folder.h"
#include "support/paths.h"
#include "support/wav_files.h"
#include "settings/settings.h"

#include <functional>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace {
namespace fs = std::filesystem;

class cleanup_headless : public testing::Test {
protected:
    void SetUp() override {
        const auto app_data = home_ / "data" / "com.vemtra.app";
        fs::create_directories(app_data / "models");
        fs::copy_file(test_support::fixtures_dir() / "native" / "scripted_dictation.gguf",
                      app_data / "models" / "scripted_dictation.gguf");
        test_support::write_wav(speech_, 16000, 1, SF_FORMAT_PCM_16, std::vector<float>(32000, 0.05f));
        settings_file_ = app_data / "settings_store.json";
    }
    // Stores the settings as the program does, then runs the job.
    std::pair<int, std::string> transcribe(const std::function<void(corvane::AppSettings&)>& change) {
        corvane::open_settings_store(settings_file_.parent_path(), {nullptr, std::chrono::milliseconds(100),
                                                                    home_ / "keys" / "settings.key"});
        corvane::update_settings(change);
        corvane::close_settings_store();
        test_support::ChildProcess p({(test_support::binary_dir() / "vemtra").string(), "--transcribe-file",
                                      speech_.string(), "--model", "scripted_dictation"},
                                     {{"HOME", home_.path().string()},
                                      {"XDG_DATA_HOME", (home_ / "data").string()},
                                      {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                      {"CORVANE_LOG", std::nullopt},
                                      {"DISPLAY", std::nullopt}},
                                     home_.path());
        const auto code = p.wait(std::chrono::seconds(120));
        return {code.value_or(-2), p.out() + (code == 0 ? "" : p.err())};
    }

    test_support::TempDir home_;
    fs::path speech_ = home_ / "speech.wav";
    fs::path settings_file_;
};

TEST_F(cleanup_headless, TranscribeFilePrintsTheCleanedText) {
    auto [code, out] = transcribe([](corvane::AppSettings& s) {
        s.custom_words = {"Metoprolol"};
        s.selected_language = "en";
    });
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(out.ends_with("\ntext: the Metoprolol dose\n")) << out;
    // Without the custom word the filler and the stutter still go.
    std::tie(code, out) = transcribe([](corvane::AppSettings& s) { s.custom_words.clear(); });
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(out.ends_with("\ntext: the meta prolol dose\n")) << out;
}

} // namespace
