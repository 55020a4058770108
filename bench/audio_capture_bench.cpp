// The cost of voice-activity detection per 30 ms frame beside a bare ONNX Runtime run of the same
// model (the floor), the detector's load, and the whole capture path (48 kHz stereo buffers -> mono
// -> 16 kHz frames -> detector -> recording) as a multiple of real time. The process is pinned to
// one core.
#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/audio/visualizer.h"
#include "audio_toolkit/audio/silero_vad.h"
#include "common/files.h"
#include "kestrune/onnx/session.h"
#include "platform/fake_audio_host.h"
#include "support/paths.h"
#include "support/bench_figures.h"
#include "support/bench_runs.h"

#include <onnxruntime_c_api.h>
#include <sched.h>
#include <sndfile.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <ctime>

namespace {

using namespace corvane;
using audio_toolkit::kVadFrameSamples;

// CPU time of every thread of the process, in seconds.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::filesystem::path model_path() { return test_support::source_dir() / "resources/models/silero_vad_v4.onnx"; }

const std::vector<std::vector<float>>& speech_frames() {
    static const std::vector<std::vector<float>> frames = [] {
        std::vector<std::vector<float>> out;
        SF_INFO info{};
        SNDFILE* f = sf_open((test_support::fixtures_dir() / "speech_16k.wav").c_str(), SFM_READ, &info);
        if (!f) return out;
        std::vector<float> all(static_cast<std::size_t>(info.frames));
        sf_readf_float(f, all.data(), info.frames);
        sf_close(f);
        for (std::size_t i = 0; i + kVadFrameSamples <= all.size(); i += kVadFrameSamples)
            out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                             all.begin() + static_cast<std::ptrdiff_t>(i + kVadFrameSamples));
        return out;
    }();
    return frames;
}

// The detector's load as a recording that trims silence begins it: the Silero session and its
// smoothing stage. first_ms is the process's first load, which also starts ONNX Runtime (the load
// the first trimming recording after a launch waits for); the iterations are the loads after it.
// The limit a stop waits for a detector still loading (RecorderTimings::detector_wait) is chosen
// from these.
void BM_DetectorLoad(benchmark::State& state) {
    static const double first_ms = [] {
        const auto t0 = std::chrono::steady_clock::now();
        auto vad = audio_toolkit::load_silero_detector(model_path());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return vad ? ms : -1;
    }();
    if (first_ms < 0) {
        state.SkipWithError("the detector's model did not load");
        return;
    }
    for (auto _ : state) {
        auto vad = audio_toolkit::load_silero_detector(model_path());
        if (!vad) {
            state.SkipWithError(vad.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(vad);
    }
    state.counters["first_ms"] = first_ms;
    state.counters["load1"] = bench_support::load_average_1m();
}
BENCHMARK(BM_DetectorLoad)->Unit(benchmark::kMillisecond);

void BM_VadSileroFrame(benchmark::State& state) {
    auto vad = audio_toolkit::SileroVad::create(model_path());
    if (!vad) {
        state.SkipWithError(vad.error().c_str());
        return;
    }
    const auto& frames = speech_frames();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize((*vad)->is_speech(frames[i]));
        if (++i == frames.size()) i = 0;
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VadSileroFrame)->Unit(benchmark::kMicrosecond);

void check(OrtStatus* st) {
    if (st) {
        std::string msg = kestrune::ort_api().GetErrorMessage(st);
        kestrune::ort_api().ReleaseStatus(st);
        throw std::runtime_error(msg);
    }
}

// The same model and session options, driven directly through the C API: inputs made once over
// fixed buffers, one Run per frame, the next state copied back.
void BM_VadBareOrtFrame(benchmark::State& state) {
    const OrtApi& api = kestrune::ort_api();
    OrtSessionOptions* opts = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* mem = nullptr;
    check(api.CreateSessionOptions(&opts));
    check(api.SetSessionGraphOptimizationLevel(opts, ORT_ENABLE_LAYOUT));
    check(api.SetIntraOpNumThreads(opts, 1));
    check(api.SetInterOpNumThreads(opts, 1));
    check(api.CreateSession(kestrune::ort_env(), model_path().c_str(), opts, &session));
    check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));

    std::vector<float> input(kVadFrameSamples), h(128, 0.0f), c(128, 0.0f);
    std::int64_t sr = 16000;
    const std::array<std::int64_t, 2> in_shape{1, 480};
    const std::array<std::int64_t, 1> sr_shape{1};
    const std::array<std::int64_t, 3> st_shape{2, 1, 64};
    OrtValue* values[4] = {};
    check(api.CreateTensorWithDataAsOrtValue(mem, input.data(), input.size() * 4, in_shape.data(), 2,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[0]));
    check(api.CreateTensorWithDataAsOrtValue(mem, &sr, 8, sr_shape.data(), 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                             &values[1]));
    check(api.CreateTensorWithDataAsOrtValue(mem, h.data(), 512, st_shape.data(), 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                             &values[2]));
    check(api.CreateTensorWithDataAsOrtValue(mem, c.data(), 512, st_shape.data(), 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                             &values[3]));
    const char* in_names[] = {"input", "sr", "h", "c"};
    const char* out_names[] = {"output", "hn", "cn"};
    const auto& frames = speech_frames();
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(input.data(), frames[i].data(), kVadFrameSamples * 4);
        OrtValue* outs[3] = {};
        check(api.Run(session, nullptr, in_names, values, 4, out_names, 3, outs));
        float* p = nullptr;
        check(api.GetTensorMutableData(outs[1], reinterpret_cast<void**>(&p)));
        std::memcpy(h.data(), p, 512);
        check(api.GetTensorMutableData(outs[2], reinterpret_cast<void**>(&p)));
        std::memcpy(c.data(), p, 512);
        check(api.GetTensorMutableData(outs[0], reinterpret_cast<void**>(&p)));
        benchmark::DoNotOptimize(*p);
        for (auto* o : outs) api.ReleaseValue(o);
        if (++i == frames.size()) i = 0;
    }
    for (auto* v : values) api.ReleaseValue(v);
    api.ReleaseMemoryInfo(mem);
    api.ReleaseSession(session);
    api.ReleaseSessionOptions(opts);
}
BENCHMARK(BM_VadBareOrtFrame)->Unit(benchmark::kMicrosecond);

// The pieces around the model, per 30 ms of 48 kHz audio: resampling to frames, and the level meter.
void BM_ResampleFrame48k(benchmark::State& state) {
    auto r = audio_toolkit::FrameResampler::create(48000);
    std::vector<float> chunk(1440);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    std::size_t frames = 0;
    for (auto _ : state) r->push(chunk, [&](std::span<const float>) { ++frames; });
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_ResampleFrame48k)->Unit(benchmark::kMicrosecond);

void BM_LevelMeterFrame48k(benchmark::State& state) {
    audio_toolkit::SpectrumVisualizer v(48000);
    std::vector<float> chunk(1440, 0.1f);
    for (auto _ : state) benchmark::DoNotOptimize(v.feed(chunk));
}
BENCHMARK(BM_LevelMeterFrame48k)->Unit(benchmark::kMicrosecond);

// 48 kHz stereo f32 buffers of 10 ms made from the espeak-ng speech.
std::vector<std::vector<float>> capture_buffers() {
    std::vector<std::vector<float>> out;
    auto raw = common::read_file(test_support::fixtures_dir() / "speech_48k_stereo.raw");
    if (!raw) return out;
    const std::size_t samples = raw->size() / 2;
    std::vector<float> all(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t v;
        std::memcpy(&v, raw->data() + 2 * i, 2);
        all[i] = static_cast<float>(v) / 32768.0f;
    }
    const std::size_t per_buffer = 480 * 2;
    for (std::size_t i = 0; i + per_buffer <= all.size(); i += per_buffer)
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i), all.begin() + static_cast<std::ptrdiff_t>(i + per_buffer));
    return out;
}

// One iteration: a whole recording of the speech (about 5.6 s) through the fake host's capture
// thread, the data callback's down-mix, the recorder worker's resampler and the smoothed detector.
void BM_CapturePath(benchmark::State& state) {
    auto host = std::make_shared<platform::FakeAudioHost>();
    platform::FakeInputDevice mic;
    mic.handle = {"mic", "Mic"};
    mic.default_config = platform::StreamConfig{2, 48000, platform::SampleFormat::F32, std::nullopt};
    host->set_input_devices({mic});
    host->set_default_input("mic");
    auto silero = audio_toolkit::SileroVad::create(model_path());
    if (!silero) {
        state.SkipWithError(silero.error().c_str());
        return;
    }
    audio_toolkit::AudioRecorder recorder(host);
    recorder.with_vad(std::make_unique<audio_toolkit::SmoothedVad>(std::move(*silero), 15, 15, 2));
    // The stop is sent once every buffer has been through the level meter, as on a live stream.
    std::mutex mu;
    std::condition_variable cv;
    std::size_t levels = 0;
    recorder.with_level_callback([&](std::vector<float>) {
        {
            std::lock_guard l(mu);
            ++levels;
        }
        cv.notify_all();
    });
    if (!recorder.open(std::nullopt)) {
        state.SkipWithError("cannot open the recorder");
        return;
    }
    host->wait_for_playing("mic");
    const auto buffers = capture_buffers();
    const double audio_seconds = static_cast<double>(buffers.size()) * 0.01;
    std::size_t kept = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        if (auto started = recorder.start(audio_toolkit::VadMode::Normal); !started) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        std::size_t expected;
        {
            std::lock_guard l(mu);
            expected = levels + buffers.size() / 5; // one level vector per 5 buffers of 480 samples
        }
        for (const auto& b : buffers) host->push_samples("mic", b);
        {
            std::unique_lock l(mu);
            cv.wait(l, [&] { return levels >= expected; });
        }
        auto samples = recorder.stop();
        if (!samples) {
            state.SkipWithError(samples.error().c_str());
            break;
        }
        kept += samples->size();
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    const double frames = audio_seconds / 0.03 * static_cast<double>(state.iterations());
    // All threads' CPU per frame: the figure to set beside the bare model's CPU per frame.
    state.counters["cpu_us_per_frame"] = cpu / frames * 1e6;
    state.counters["x_realtime_cpu"] = audio_seconds * static_cast<double>(state.iterations()) / cpu;
    state.counters["audio_s_per_iter"] = audio_seconds;
    state.counters["x_realtime"] =
        benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["us_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kept_s"] = static_cast<double>(kept) / 16000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CapturePath)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // One core for every thread of the process: the capture thread, the worker and the model.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    return bench_support::main(argc, argv);
}
