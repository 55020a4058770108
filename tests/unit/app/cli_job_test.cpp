#include "app/cli_job.h"

#include "audio_toolkit/audio/wav_reader.h"
#include "managers/transcription/transcription_manager.h"
#include "support/paths.h"
#include "support/recording_emitter.h"
#include "support/transcription_fakes.h"
#include "support/wav_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>

namespace {

using corvane::CliDevice;
using corvane::CliJobOptions;
using test_support::write_wav;

std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return out;
}

struct Job {
    test_support::TempDir dir;
    std::shared_ptr<test_support::FakeModels> models = std::make_shared<test_support::FakeModels>(dir / "models");
    std::shared_ptr<test_support::EngineScript> script = std::make_shared<test_support::EngineScript>();
    std::shared_ptr<test_support::RecordingEmitter> events = std::make_shared<test_support::RecordingEmitter>();
    test_support::SettingsBox settings;
    std::shared_ptr<corvane::TranscriptionManager> manager;
    std::vector<CliDevice> devices;
    std::vector<corvane::ModelInfo> available;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();

    Job() {
        models->put(test_support::onnx_file_model(dir / "models", "tiny"));
        corvane::TranscriptionEnv env;
        env.events = events;
        env.settings = settings.reader();
        env.clock = std::make_shared<common::FakeClock>();
        env.onnx_loader = test_support::scripted_loader(script);
        env.start_idle_watcher = false;
        manager = *corvane::TranscriptionManager::create(models, env);
    }
    ~Job() {
        std::fclose(out);
        std::fclose(err);
    }
    int run(const CliJobOptions& o) {
        corvane::CliJobEnv env;
        env.list_devices = [this] { return devices; };
        env.available_models = [this] { return available; };
        env.settings = settings.reader();
        env.transcription = manager;
        env.clock = std::make_shared<common::FakeClock>();
        env.out = out;
        env.err = err;
        return corvane::run_cli_job(o, env);
    }
    std::filesystem::path speech(int rate = 16000, int channels = 1, int subformat = SF_FORMAT_PCM_16,
                                 std::size_t samples = 16000) {
        auto p = dir / "speech.wav";
        write_wav(p, rate, channels, subformat, std::vector<float>(samples * std::size_t(channels), 0.25f));
        return p;
    }
};

corvane::ModelInfo listed(std::string id, std::string name, bool downloaded, bool recommended) {
    corvane::ModelInfo m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.is_downloaded = downloaded;
    m.is_recommended = recommended;
    return m;
}

TEST(CliJobOutput, DeviceAndModelListsLineUp) {
    EXPECT_EQ(corvane::format_device_list({}), "No kestrune-native compute devices registered.\n");
    EXPECT_EQ(corvane::format_device_list({{0, "cpu", "Processor", 3u << 20}, {std::nullopt, "vulkan", "GPU", 5ull << 30}}),
              "kestrune-native compute devices:\n"
              "  index=0 kind=cpu name=Processor vram=3MB\n"
              "  index=- kind=vulkan name=GPU vram=5120MB\n");
    EXPECT_EQ(corvane::format_model_list({}), "No models available.\n");
    EXPECT_EQ(corvane::format_model_list({listed("abc", "Small", true, true), listed("abcdefghijk", "Large", false, false)}),
              "Available models (\u2713 = installed):\n"
              "  \u2713  abc          Small  [recommended]\n"
              "     abcdefghijk  Large\n");
}

// Names and ids come from model files and file names: their control characters reach the terminal
// escaped, never as escape sequences.
TEST(CliJobOutput, ControlCharactersFromModelFilesAreEscaped) {
    EXPECT_EQ(corvane::format_model_list({listed("a\x07" "b", "Evil\x1b]0;owned\x07\x1b[2J\nfake line", true, false)}),
              "Available models (\u2713 = installed):\n"
              "  \u2713  a\\u{7}b  Evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\nfake line\n");
    EXPECT_EQ(corvane::format_device_list({{0, "cpu\u009b", "GPU\x1b[31m", 0}}),
              "kestrune-native compute devices:\n"
              "  index=0 kind=cpu\\u{9b} name=GPU\\u{1b}[31m vram=0MB\n");
}

TEST(CliJob, DevicesWithModelsAndNoFileListOnlyTheDevices) {
    Job job;
    job.available = {listed("abc", "Small", true, false)};
    CliJobOptions o;
    o.list_devices = o.list_models = true;
    EXPECT_EQ(job.run(o), 0);
    EXPECT_EQ(read_all(job.out), "No kestrune-native compute devices registered.\n");
}

TEST(CliJob, ModelListAsJson) {
    Job job;
    CliJobOptions o;
    o.list_models = o.json = true;
    EXPECT_EQ(job.run(o), 0);
    EXPECT_EQ(read_all(job.out), "[]\n");
}

TEST(CliJob, WrongWavFormatsAreInputErrors) {
    struct Row {
        int rate, channels, subformat;
        std::string message;
    } rows[] = {
        {44100, 2, SF_FORMAT_PCM_16, "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n"},
        {16000, 1, SF_FORMAT_FLOAT, "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n"},
        {16000, 1, SF_FORMAT_PCM_24, "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 24-bit Int\n"},
    };
    for (const auto& r : rows) {
        Job job;
        CliJobOptions o;
        o.transcribe_file = job.speech(r.rate, r.channels, r.subformat);
        o.model = "tiny";
        EXPECT_EQ(job.run(o), 2);
        EXPECT_EQ(read_all(job.err), r.message);
        EXPECT_TRUE(job.events->events().empty()); // no model was loaded
    }
}

TEST(CliJob, UnreadableFileAndMissingModel) {
    Job job;
    CliJobOptions o;
    o.transcribe_file = job.dir / "absent.wav";
    EXPECT_EQ(job.run(o), 2);
    EXPECT_TRUE(read_all(job.err).starts_with("error: cannot open " + (job.dir / "absent.wav").string() + ": "));

    Job no_model;
    CliJobOptions p;
    p.transcribe_file = no_model.speech();
    EXPECT_EQ(no_model.run(p), 2);
    EXPECT_EQ(read_all(no_model.err), "error: no model selected (pass --model or pick one in the app)\n");
}

TEST(CliJob, RepeatReportsEveryRunAndTheLastText) {
    Job job;
    job.script->texts = {"first", "second", "third"};
    CliJobOptions o;
    o.transcribe_file = job.speech();
    o.model = "tiny";
    o.repeat = 3;
    o.json = true;
    EXPECT_EQ(job.run(o), 0);
    EXPECT_EQ(read_all(job.out),
              R"({"audio_secs":1.0,"best_ms":0,"bound_backend":"onnx","device":"settings","load_ms":0,"model":"tiny","rtf":0.0,"text":"third","transcribe_ms":[0,0,0]})"
              "\n");
    EXPECT_EQ(job.script->runs, 3);
}

TEST(CliJob, TextOutputAndTheSelectedModel) {
    Job job;
    job.settings.change([](corvane::AppSettings& s) { s.selected_model = "tiny"; });
    job.script->texts = {"only"};
    CliJobOptions o;
    o.transcribe_file = job.speech();
    o.repeat = 0;
    o.device_index = 7;
    // A repeat of 0 runs once; a run on the test's clock takes 0 ms, a speed factor of 0. The ONNX
    // engines ignore the device index.
    EXPECT_EQ(job.run(o), 0);
    EXPECT_EQ(read_all(job.out),
              "model=tiny device=index 7 backend=onnx audio=1.00s load=0ms best=0ms rtf=0.00x\n"
              "text: only\n");
    EXPECT_EQ(job.script->runs, 1);
}

// A recording with a header and no audio has nothing to transcribe: the job says so and fails
// before the engine runs, instead of an empty transcript.
TEST(CliJob, ARecordingWithoutAudioFails) {
    Job job;
    CliJobOptions o;
    o.transcribe_file = job.speech(16000, 1, SF_FORMAT_PCM_16, 0);
    o.model = "tiny";
    EXPECT_EQ(job.run(o), 1);
    EXPECT_EQ(read_all(job.err), "error: no audio in " + o.transcribe_file->string() + "\n");
    EXPECT_EQ(read_all(job.out), "");
    EXPECT_EQ(job.script->runs, 0);
}

TEST(CliJob, EngineSideFailuresExitWithOne) {
    Job job;
    CliJobOptions o;
    o.transcribe_file = job.speech();
    o.model = "nope";
    EXPECT_EQ(job.run(o), 1);
    EXPECT_EQ(read_all(job.err), "error: load_model('nope') failed: Model not found: nope\n");

    Job failing;
    failing.script->fail = "broken";
    CliJobOptions p;
    p.transcribe_file = failing.speech();
    p.model = "tiny";
    EXPECT_EQ(failing.run(p), 1);
    EXPECT_EQ(read_all(failing.err), "error: transcribe failed: Parakeet transcription failed: inference error: broken\n");
    EXPECT_EQ(read_all(failing.out), "");
}

TEST(WavReader, SamplesAsSixteenBitIntegersOverFullScale) {
    test_support::TempDir dir;
    auto p = dir / "s.wav";
    write_wav(p, 16000, 2, SF_FORMAT_PCM_16, {0.5f, -0.5f, 0.0f, 1.0f});
    auto samples = corvane::audio_toolkit::read_wav_samples(p);
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_EQ(samples->size(), 4u);
    // libsndfile writes 0.5 as 16384 and 1.0 as 32767.
    EXPECT_FLOAT_EQ((*samples)[0], 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ((*samples)[1], -16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ((*samples)[3], 1.0f);
    auto f = dir / "f.wav";
    write_wav(f, 16000, 1, SF_FORMAT_FLOAT, {0.5f});
    EXPECT_FALSE(corvane::audio_toolkit::read_wav_samples(f));
}

} // namespace
