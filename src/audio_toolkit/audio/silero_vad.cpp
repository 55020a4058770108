#include "audio_toolkit/audio/silero_vad.h"

#include "kestrune/onnx/session.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace corvane::audio_toolkit {
namespace {

constexpr std::size_t kStateValues = 2 * 1 * 64;
constexpr std::array<std::int64_t, 2> kInputShape{1, static_cast<std::int64_t>(kVadFrameSamples)};
constexpr std::array<std::int64_t, 1> kRateShape{1};
constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 64};

} // namespace

// The model runner: the session, the recurrent state and the tensors over our own buffers, made
// once; each step copies the frame in and the next state out.
struct SileroVad::Model {
    kestrune::OnnxSession session;
    std::vector<float> input = std::vector<float>(kVadFrameSamples, 0.0f);
    std::vector<std::int64_t> sample_rate = {16000};
    std::vector<float> h = std::vector<float>(kStateValues, 0.0f);
    std::vector<float> c = std::vector<float>(kStateValues, 0.0f);
    kestrune::Value input_value, rate_value, h_value, c_value;

    kestrune::OrtStatusResult bind() {
        auto iv = kestrune::Value::borrow<float>(input, kInputShape);
        if (!iv) return std::unexpected(iv.error());
        auto rv = kestrune::Value::borrow<std::int64_t>(sample_rate, kRateShape);
        if (!rv) return std::unexpected(rv.error());
        auto hv = kestrune::Value::borrow<float>(h, kStateShape);
        if (!hv) return std::unexpected(hv.error());
        auto cv = kestrune::Value::borrow<float>(c, kStateShape);
        if (!cv) return std::unexpected(cv.error());
        input_value = std::move(*iv);
        rate_value = std::move(*rv);
        h_value = std::move(*hv);
        c_value = std::move(*cv);
        return {};
    }

    common::Result<float> step(std::span<const float> frame) {
        std::copy(frame.begin(), frame.end(), input.begin());
        auto outputs = session.run({{"input", &input_value}, {"sr", &rate_value}, {"h", &h_value}, {"c", &c_value}});
        if (!outputs) return common::err(outputs.error().message);
        auto read = [&](std::string_view name) -> common::Result<std::span<const float>> {
            auto* v = outputs->find(name);
            if (!v) return common::err(fmt::format("the model has no output \"{}\"", name));
            auto view = v->read<float>();
            if (!view) return common::err(view.error().message);
            return view->data;
        };
        auto hn = read("hn");
        if (!hn) return std::unexpected(hn.error());
        auto cn = read("cn");
        if (!cn) return std::unexpected(cn.error());
        auto out = read("output");
        if (!out) return std::unexpected(out.error());
        // The state is replaced only when both parts have the right size.
        if (hn->size() != kStateValues || cn->size() != kStateValues)
            return common::err(fmt::format("ShapeError/IncompatibleShape: incompatible shapes (state of {} and {} values, "
                                           "expected {})",
                                           hn->size(), cn->size(), kStateValues));
        if (out->empty()) return common::err("the model's output is empty");
        std::copy(hn->begin(), hn->end(), h.begin());
        std::copy(cn->begin(), cn->end(), c.begin());
        return (*out)[0];
    }
};

common::Result<std::unique_ptr<SileroVad>> SileroVad::create(const std::filesystem::path& model, float threshold) {
    kestrune::SessionSetup setup;
    setup.graph_optimization_level = 3; // ORT_ENABLE_LAYOUT
    setup.intra_op_threads = 1;
    setup.inter_op_threads = 1;
    setup.parallel_execution = false;
    setup.cpu_provider_without_arena = false;
    setup.warn_about_accelerator = false;
    setup.log_descriptions = false;
    auto session = kestrune::open_session(model, setup);
    if (!session) return common::err(fmt::format("Failed to create VAD: {}", session.error().message));
    auto m = std::make_unique<Model>();
    m->session = std::move(*session);
    if (auto r = m->bind(); !r) return common::err(fmt::format("Failed to create VAD: {}", r.error().message));
    return std::unique_ptr<SileroVad>(new SileroVad(std::move(m), threshold));
}

SileroVad::SileroVad(std::unique_ptr<Model> model, float threshold) : model_(std::move(model)), threshold_(threshold) {}
SileroVad::~SileroVad() = default;

common::Result<float> SileroVad::probability(std::span<const float> frame) {
    if (frame.size() != kVadFrameSamples)
        return common::err(fmt::format("expected {} samples, got {}", kVadFrameSamples, frame.size()));
    auto p = model_->step(frame);
    if (!p) return common::err(fmt::format("Silero VAD error: {}", p.error()));
    return *p;
}

common::Result<bool> SileroVad::is_speech(std::span<const float> frame) {
    auto p = probability(frame);
    if (!p) return std::unexpected(p.error());
    return *p > threshold_; // NaN is not speech
}

common::Result<std::optional<std::span<const float>>> SileroVad::speech_frame(std::span<const float> frame) {
    auto s = is_speech(frame);
    if (!s) return std::unexpected(s.error());
    if (!*s) return std::optional<std::span<const float>>{};
    return std::optional<std::span<const float>>{frame};
}

void SileroVad::reset() {
    std::fill(model_->h.begin(), model_->h.end(), 0.0f);
    std::fill(model_->c.begin(), model_->c.end(), 0.0f);
}

common::Result<std::unique_ptr<VoiceActivityDetector>> load_silero_detector(const std::filesystem::path& model) {
    auto silero = SileroVad::create(model);
    if (!silero) return std::unexpected(silero.error());
    return std::unique_ptr<VoiceActivityDetector>(std::move(*silero));
}

} // namespace corvane::audio_toolkit
