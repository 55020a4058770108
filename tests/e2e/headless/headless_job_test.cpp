// The program's headless command line on real files: a synthetic ONNX model folder and a scripted
// native GGUF model placed in a temporary data folder, WAV files on disk, the built executable.
#include "support/child_process.h"
#include "support/paths.h"
#include "support/wav_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_support::ChildProcess;

// Below the size of the stored settings, above what the job writes to its output and the log.
constexpr std::uint64_t kFileSizeLimit = 6000;

struct JobRun {
    int code;
    std::string out, err;
    // The job's own error line (the console log shares standard error).
    std::string error_line() const {
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("error: ")) return line;
        return "";
    }
};

class HeadlessJob : public ::testing::Test {
protected:
    void SetUp() override {
        const auto models = home_ / "data" / "com.vemtra.app" / "models";
        fs::create_directories(models);
        fs::copy(test_support::fixtures_dir() / "moonshine", models / "moonshine-base", fs::copy_options::recursive);
        fs::copy_file(test_support::fixtures_dir() / "native" / "scripted_basic.gguf", models / "scripted_basic.gguf");
        test_support::write_wav(speech_, 16000, 1, SF_FORMAT_PCM_16, std::vector<float>(32000, 0.05f));
    }
    JobRun run(std::vector<std::string> args, ChildProcess::Limits limits = {}) {
        args.insert(args.begin(), (test_support::binary_dir() / "vemtra").string());
        ChildProcess p(std::move(args),
                       {{"HOME", home_.path().string()},
                        {"XDG_DATA_HOME", (home_ / "data").string()},
                        {"XDG_CONFIG_HOME", (home_ / "config").string()},
                        {"HF_HOME", (home_ / "hf").string()},
                        {"CORVANE_LOG", std::nullopt},
                        {"DISPLAY", std::nullopt}},
                       home_.path(), limits);
        auto code = p.wait(std::chrono::seconds(120));
        return {code.value_or(-2), p.out(), p.err()};
    }

    test_support::TempDir home_;
    fs::path speech_ = home_ / "speech.wav";
};

TEST_F(HeadlessJob, OnnxModelJsonWithRepeats) {
    auto r = run({"--transcribe-file", speech_.string(), "--model", "moonshine-base", "--json", "--repeat", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    auto j = ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"audio_secs", "best_ms", "bound_backend", "device", "load_ms", "model",
                                              "rtf", "text", "transcribe_ms"}));
    EXPECT_EQ(j["audio_secs"], 2.0);
    EXPECT_EQ(j["bound_backend"], "onnx");
    EXPECT_EQ(j["device"], "settings");
    EXPECT_EQ(j["model"], "moonshine-base");
    EXPECT_EQ(j["text"], "Hello world \u20ac");
    ASSERT_EQ(j["transcribe_ms"].size(), 3u);
    auto runs = j["transcribe_ms"].get<std::vector<std::uint64_t>>();
    EXPECT_EQ(j["best_ms"], *std::min_element(runs.begin(), runs.end()));
}

TEST_F(HeadlessJob, NativeModelTextLinesAndTheLastRunsText) {
    auto r = run({"--transcribe-file", speech_.string(), "--model", "scripted_basic", "--repeat", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The scripted model answers its first run, then "Second run." for every later run.
    std::regex lines(R"(model=scripted_basic device=settings backend=\S+ audio=2\.00s load=\d+ms best=\d+ms rtf=\d+\.\d\dx
text: Second run\.
)");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

TEST_F(HeadlessJob, ModelAndDeviceLists) {
    auto r = run({"--list-models"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "Available models (\u2713 = installed):");
    std::vector<std::string> installed;
    std::set<std::size_t> name_columns;
    for (std::string line; std::getline(in, line) && !line.empty();) { // the footnote follows a blank line
        ASSERT_TRUE(line.starts_with("  \u2713  ") || line.starts_with("     ")) << line;
        const auto id_start = line.starts_with("  \u2713") ? 2 + 3 + 2 : 5;
        const auto gap = line.find("  ", id_start);
        // In characters: the mark takes three bytes.
        const bool mark = line.starts_with("  \u2713");
        name_columns.insert(line.find_first_not_of(' ', gap) - (mark ? 2 : 0));
        if (mark) installed.push_back(line.substr(id_start, gap - id_start));
    }
    EXPECT_EQ(name_columns.size(), 1u) << "every name starts in one column";
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"moonshine-base", "scripted_basic"}));

    auto json = run({"--list-models", "--json"});
    ASSERT_EQ(json.code, 0);
    auto list = ordered_json::parse(json.out);
    ASSERT_TRUE(list.is_array());
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& m) {
        return m["id"] == "moonshine-base" && m["is_downloaded"] == true && m["engine_type"] == "Moonshine";
    }));

    auto devices = run({"--list-devices", "--list-models"});
    ASSERT_EQ(devices.code, 0);
    EXPECT_TRUE(std::regex_match(devices.out, std::regex(R"(kestrune-native compute devices:
(  index=\d+ kind=\S+ name=.+ vram=\d+MB
)+)"))) << devices.out;
}

TEST_F(HeadlessJob, InputAndEngineFailuresNameTheirCause) {
    const auto stereo = home_ / "stereo.wav";
    test_support::write_wav(stereo, 44100, 2, SF_FORMAT_PCM_16, std::vector<float>(882, 0.f));
    auto wrong = run({"--transcribe-file", stereo.string(), "--model", "moonshine-base"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.error_line(), "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int");
    EXPECT_EQ(wrong.out, "");

    auto no_device = run({"--transcribe-file", speech_.string(), "--model", "scripted_basic", "--device-index", "42"});
    EXPECT_EQ(no_device.code, 1);
    EXPECT_EQ(no_device.error_line(),
              "error: load_model('scripted_basic') failed: No compute device with index 42 (see --list-devices)");

    auto missing = run({"--transcribe-file", (home_ / "absent.wav").string(), "--model", "moonshine-base"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.error_line().starts_with("error: cannot open " + (home_ / "absent.wav").string() + ": "));

    // A header and no audio: nothing to transcribe, not an empty transcript.
    const auto silent = home_ / "header only.wav";
    test_support::write_wav(silent, 16000, 1, SF_FORMAT_PCM_16, {});
    auto empty = run({"--transcribe-file", silent.string(), "--model", "moonshine-base", "--json"});
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.error_line(), "error: no audio in " + silent.string());
    EXPECT_EQ(empty.out, "");
}

// The speech file with its data chunk's size set to 0, as a writer that could not go back leaves it.
std::string with_zero_data_size(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = bytes.find("data");
    if (at == std::string::npos) throw std::runtime_error("no data chunk");
    bytes.replace(at + 4, 4, std::string(4, '\0'));
    return bytes;
}

// Writes `bytes` into the FIFO once a reader has it open (within a minute), as a shell's process
// substitution would; a reader that closes early ends the writing.
void write_to_fifo_once_read(const fs::path& fifo, const std::string& bytes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int fd = -1;
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
    }
    ::close(fd);
}

// A data size of 0 with audio after it reads that audio, also through a FIFO (opened once).
TEST_F(HeadlessJob, AZeroDataSizeReadsTheAudioThatFollows) {
    const std::string bytes = with_zero_data_size(speech_);
    const auto zero = home_ / "zero.wav";
    std::ofstream(zero, std::ios::binary) << bytes;
    auto r = run({"--transcribe-file", zero.string(), "--model", "moonshine-base", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = ordered_json::parse(r.out);
    EXPECT_EQ(j["audio_secs"], 2.0);
    EXPECT_EQ(j["text"], "Hello world \u20ac");

    const auto fifo = home_ / "speech.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN); // a reader that goes early ends the writer with EPIPE
    std::thread writer([&] { write_to_fifo_once_read(fifo, bytes); });
    auto piped = run({"--transcribe-file", fifo.string(), "--model", "moonshine-base", "--json"});
    writer.join();
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(ordered_json::parse(piped.out)["text"], "Hello world \u20ac");

}

class RunnableModelList : public HeadlessJob {};

// The shipped native library runs only its own "scripted" architecture: the catalog's GGUF rows and
// a hand-placed Whisper GGUF file are marked as not runnable here, after the models that run; the
// ONNX folder and the scripted file are not marked.
TEST_F(RunnableModelList, NativeGgufRowsAreMarkedInTextAndJson) {
    const auto models = home_ / "data" / "com.vemtra.app" / "models";
    fs::copy_file(test_support::fixtures_dir() / "native" / "whisper_header.gguf", models / "whisper_header.gguf");
    auto cannot_run = [](const std::string& id) { return id.starts_with("keldra/") || id == "whisper_header"; };

    auto r = run({"--list-models"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "* Cannot run here: needs a speech engine that this build does not include.");
    std::vector<std::string> ids;
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        const auto& line = lines[i];
        const auto start = line.find_first_not_of(' ', line.starts_with("  \u2713") ? 5 : 0);
        const auto id = line.substr(start, line.find("  ", start) - start);
        EXPECT_EQ(line.ends_with("  *"), cannot_run(id)) << line;
        if (cannot_run(id)) { EXPECT_EQ(line.find("[recommended]"), std::string::npos) << line; }
        ids.push_back(id);
    }
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), cannot_run), 10) << r.out; // nine featured rows and the file
    EXPECT_TRUE(std::is_partitioned(ids.begin(), ids.end(), [&](const auto& id) { return !cannot_run(id); })) << r.out;

    auto json = run({"--list-models", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    auto list = ordered_json::parse(json.out);
    ASSERT_EQ(list.size(), ids.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["id"], ids[i]);
        EXPECT_EQ(list[i]["is_runnable"], !cannot_run(ids[i])) << ids[i];
        if (cannot_run(ids[i])) { EXPECT_EQ(list[i]["is_recommended"], false) << ids[i]; }
    }
}

// A file-size limit below what the settings file takes: the model list is written whole and the
// job succeeds; the save of the settings fails with its error on standard error instead of ending
// the process with the limit's signal, and leaves no temporary file.
TEST_F(HeadlessJob, AFileSizeLimitFailsTheSettingsSaveNotTheJob) {
    const auto data = home_ / "data" / "com.vemtra.app";
    auto r = run({"--list-models"}, {.file_size = kFileSizeLimit});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("moonshine-base"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Failed to save settings: Failed to write " + (data / "settings_store.json").string() +
                         ": File too large"),
              std::string::npos)
        << r.err;
    for (const auto& e : fs::directory_iterator(data))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    EXPECT_FALSE(fs::exists(data / "settings_store.json"));
}

// What stands in the data folder, the models folder or the hub cache where a file is expected (a
// FIFO, a link to a FIFO) neither hangs the start nor the model list, and a model's name reaches
// the terminal with its control characters escaped.
TEST_F(HeadlessJob, WhatStandsInTheDataFoldersCannotHangOrFoolTheModelList) {
    const auto data = home_ / "data" / "com.vemtra.app";
    auto fifo = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
    };
    fifo(data / "settings_store.json");
    fifo(data / "models" / "fifo.gguf");
    fs::copy_file(test_support::fixtures_dir() / "native" / "escape_name.gguf", data / "models" / "escape.gguf");
    const auto hub = home_ / "hf" / "hub";
    fifo(hub / "models--someone--fifo-ref" / "refs" / "main");
    fs::create_directories(hub / "models--someone--fifo-ref" / "snapshots" / "abc");
    const auto linked = hub / "models--someone--fifo-blob";
    fifo(linked / "blobs" / "0123");
    fs::create_directories(linked / "refs");
    std::ofstream(linked / "refs" / "main") << "abc";
    fs::create_directories(linked / "snapshots" / "abc");
    fs::create_symlink("../../blobs/0123", linked / "snapshots" / "abc" / "model.gguf");

    auto r = run({"--list-models"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J name\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    EXPECT_EQ(r.out.find("fifo"), std::string::npos) << r.out;
    // The settings file that could not be read was put aside; the defaults were used.
    bool aside = false;
    for (const auto& e : fs::directory_iterator(data))
        aside |= e.path().filename().string().starts_with("settings_store.json.unreadable-");
    EXPECT_TRUE(aside);
}

// A portable copy whose marker is a link to an endless device, or a FIFO, still starts: the marker
// is read within its size cap without waiting, then rewritten as the copy's marker.
TEST_F(HeadlessJob, APortableMarkerThatIsNoFileStillStarts) {
    for (const char* kind : {"link to /dev/zero", "FIFO"}) {
        SCOPED_TRACE(kind);
        test_support::TempDir copy;
        fs::copy_file(test_support::binary_dir() / "vemtra", copy / "vemtra");
        fs::create_directories(copy / "Data");
        if (std::string_view(kind) == "FIFO") {
            ASSERT_EQ(::mkfifo((copy / "portable").c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", copy / "portable");
        }
        ChildProcess p({(copy / "vemtra").string(), "--list-models"},
                       {{"HOME", home_.path().string()}, {"CORVANE_LOG", std::nullopt}, {"DISPLAY", std::nullopt}},
                       home_.path());
        ASSERT_EQ(p.wait(std::chrono::seconds(120)), 0) << p.err();
        EXPECT_NE(p.err().find("[portable] data dir: " + (copy / "Data").string() + "\n"), std::string::npos) << p.err();
        EXPECT_EQ(fs::symlink_status(copy / "portable").type(), fs::file_type::regular);
    }
}

} // namespace
