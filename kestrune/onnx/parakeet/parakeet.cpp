#include "kestrune/onnx/parakeet/parakeet.h"

#include "kestrune/decode/tokens.h"

#include "common/log.h"

#include <fmt/ranges.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kestrune {

namespace {

// The compiled spacing expression, built once per process on first use.
const icu::RegexPattern& spacing_cleanup_regex() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\A\p{White_Space}|\p{White_Space}\B|(\p{White_Space})\b)"), 0, parse, status));
        if (U_FAILURE(status)) std::abort(); // a constant expression; cannot fail
        return p;
    }();
    return *pattern;
}

EngineResult<Value> take(Outputs& outputs, std::string_view name) {
    auto v = outputs.take(name);
    if (!v) return std::unexpected(EngineError::inference(fmt::format("Missing output: {}", name)));
    return std::move(*v);
}

// Sizes d0 and d2 of a state input's declared shape [d0, batch, d2].
EngineResult<std::vector<std::int64_t>> state_shape(const OnnxSession& s, std::string_view name) {
    const ValueInfo* info = s.find_input(name);
    if (!info) return std::unexpected(EngineError::inference(fmt::format("Missing input: {}", name)));
    if (!info->is_tensor) return std::unexpected(EngineError::inference(fmt::format("Failed to get tensor shape for {}", name)));
    if (info->shape.size() != 3 || info->shape[0] <= 0 || info->shape[2] <= 0)
        return std::unexpected(EngineError::inference(fmt::format("Input {} needs fixed first and third dimensions, declared {}", name, info->type_text())));
    return std::vector<std::int64_t>{info->shape[0], 1, info->shape[2]};
}

// Index of the best score, ties to the highest index; an empty row gives nothing.
std::optional<std::size_t> best_token(std::span<const float> scores) {
    if (scores.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (!(scores[best] > scores[i])) best = i;
    return best;
}

} // namespace

std::string clean_spacing(std::string_view text) {
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(spacing_cleanup_regex().matcher(in, status));
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out;
    int32_t last = 0;
    while (m->find()) {
        const int32_t start = m->start(status), end = m->end(status);
        out.append(in, last, start - last);
        if (m->start(1, status) >= 0) out.append(u' ');
        last = end;
    }
    out.append(in, last, in.length() - last);
    std::string result;
    out.toUTF8String(result);
    return result;
}

EngineResult<ParakeetEngine> ParakeetEngine::load(const std::filesystem::path& model_dir) {
    return load(model_dir, SessionSetup::engine_defaults());
}

EngineResult<ParakeetEngine> ParakeetEngine::load(const std::filesystem::path& model_dir, const SessionSetup& setup) {
    const auto encoder_path = model_variant_path(model_dir, "encoder-model", ModelVariant::Int8);
    const auto decoder_path = model_variant_path(model_dir, "decoder_joint-model", ModelVariant::Int8);
    const auto preprocessor_path = model_dir / "nemo128.onnx";

    ParakeetEngine e;
    auto encoder = inference_result(open_session(encoder_path, setup));
    if (!encoder) return std::unexpected(encoder.error());
    auto decoder = inference_result(open_session(decoder_path, setup));
    if (!decoder) return std::unexpected(decoder.error());
    auto preprocessor = inference_result(open_session(preprocessor_path, setup));
    if (!preprocessor) return std::unexpected(preprocessor.error());

    auto list = decode::load_token_list(model_dir / "vocab.txt");
    if (!list) return std::unexpected(list.error());
    if (!list->blank_id) return std::unexpected(EngineError::io("Missing <blk> token in vocabulary"));

    e.encoder = std::move(*encoder);
    e.decoder_joint = std::move(*decoder);
    e.preprocessor = std::move(*preprocessor);
    e.vocab = std::move(list->tokens);
    e.vocab_size = e.vocab.size();
    e.blank_idx = *list->blank_id;
    common::log::info(kLogTarget, "Loaded vocabulary with {} tokens, blank_idx={}", e.vocab_size, e.blank_idx);
    return e;
}

EngineResult<std::vector<std::string>> ParakeetEngine::transcribe(std::span<const float> waveforms, std::size_t batch,
                                                                  std::span<const std::int64_t> waveforms_lens) const {
    auto fail = [](const OrtError& e) { return std::unexpected(ort_error_to_inference_error(e)); };
    if (batch == 0 || waveforms.size() % batch != 0)
        return std::unexpected(EngineError::inference(fmt::format("{} samples do not divide into {} batch items", waveforms.size(), batch)));
    const std::int64_t samples = static_cast<std::int64_t>(waveforms.size() / batch);

    // 1. Preprocess (the caller's arrays are read in place, never written).
    const std::int64_t wave_shape[] = {static_cast<std::int64_t>(batch), samples};
    auto wave = Value::borrow<float>(waveforms, wave_shape);
    if (!wave) return fail(wave.error());
    const std::int64_t lens_shape[] = {static_cast<std::int64_t>(waveforms_lens.size())};
    auto lens = Value::borrow<std::int64_t>(waveforms_lens, lens_shape);
    if (!lens) return fail(lens.error());
    auto pre = preprocessor.run({{"waveforms", &*wave}, {"waveforms_lens", &*lens}});
    if (!pre) return fail(pre.error());
    auto features = take(*pre, "features");
    if (!features) return std::unexpected(features.error());
    auto features_lens = take(*pre, "features_lens");
    if (!features_lens) return std::unexpected(features_lens.error());
    if (auto r = features->read<float>(); !r) return fail(r.error());
    if (auto r = features_lens->read<std::int64_t>(); !r) return fail(r.error());

    // 2. Encode.
    auto enc = encoder.run({{"audio_signal", &*features}, {"length", &*features_lens}});
    if (!enc) return fail(enc.error());
    auto enc_out = take(*enc, "outputs");
    if (!enc_out) return std::unexpected(enc_out.error());
    auto enc_lens_value = take(*enc, "encoded_lengths");
    if (!enc_lens_value) return std::unexpected(enc_lens_value.error());
    auto frames_view = enc_out->read<float>();
    if (!frames_view) return fail(frames_view.error());
    auto enc_lens = enc_lens_value->read<std::int64_t>();
    if (!enc_lens) return fail(enc_lens.error());
    if (frames_view->shape.size() != 3) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape));
    const auto B = static_cast<std::size_t>(frames_view->shape[0]);
    const auto D = static_cast<std::size_t>(frames_view->shape[1]);
    const auto T = static_cast<std::size_t>(frames_view->shape[2]);

    // 3. [B, D, T] -> [B, T, D], so that every frame is one contiguous run of D values.
    std::vector<float> frames(B * T * D);
    const float* src = frames_view->data.data();
    for (std::size_t b = 0; b < B; ++b)
        for (std::size_t d = 0; d < D; ++d)
            for (std::size_t t = 0; t < T; ++t) frames[(b * T + t) * D + d] = src[(b * D + d) * T + t];

    // Decoder-joint inputs that stay the same for every step.
    std::int32_t target = 0;
    const std::int64_t target_shape[] = {1, 1};
    auto targets = Value::borrow<std::int32_t>(std::span<const std::int32_t>(&target, 1), target_shape);
    if (!targets) return fail(targets.error());
    auto target_length = Value::tensor<std::int32_t>({1}, {1});
    if (!target_length) return fail(target_length.error());
    const std::int64_t frame_shape[] = {1, static_cast<std::int64_t>(D), 1};

    std::vector<std::string> texts;
    const std::size_t items = std::min(B, enc_lens->data.size());
    for (std::size_t b = 0; b < items; ++b) {
        const std::int64_t len = enc_lens->data[b];
        if (len < 0 || static_cast<std::size_t>(len) > T)
            return std::unexpected(EngineError::inference(fmt::format("Encoded length {} is outside 0..{}", len, T)));
        auto shape1 = state_shape(decoder_joint, "input_states_1");
        if (!shape1) return std::unexpected(shape1.error());
        auto shape2 = state_shape(decoder_joint, "input_states_2");
        if (!shape2) return std::unexpected(shape2.error());
        auto state1 = Value::zeros<float>(*shape1);
        if (!state1) return fail(state1.error());
        auto state2 = Value::zeros<float>(*shape2);
        if (!state2) return fail(state2.error());
        Value s1 = std::move(*state1), s2 = std::move(*state2);

        std::vector<std::int32_t> emitted;
        std::size_t t = 0, on_frame = 0;
        while (t < static_cast<std::size_t>(len)) {
            auto frame = Value::borrow<float>(std::span<const float>(frames.data() + (b * T + t) * D, D), frame_shape);
            if (!frame) return fail(frame.error());
            target = emitted.empty() ? static_cast<std::int32_t>(blank_idx) : emitted.back();
            auto out = decoder_joint.run({{"encoder_outputs", &*frame},
                                          {"targets", &*targets},
                                          {"target_length", &*target_length},
                                          {"input_states_1", &s1},
                                          {"input_states_2", &s2}});
            if (!out) return fail(out.error());
            auto logits = take(*out, "outputs");
            if (!logits) return std::unexpected(logits.error());
            auto next1 = take(*out, "output_states_1");
            if (!next1) return std::unexpected(next1.error());
            auto next2 = take(*out, "output_states_2");
            if (!next2) return std::unexpected(next2.error());
            for (Value* s : {&*next1, &*next2}) {
                auto shape = s->shape();
                if (!shape) return fail(shape.error());
                if (shape->dims.size() != 3) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape));
            }
            auto scores = logits->read<float>();
            if (!scores) return fail(scores.error());
            if (scores->shape.empty() || scores->shape[0] < 1)
                return std::unexpected(EngineError::inference(fmt::format("Scores have no rows: shape {}", scores->shape)));
            const std::size_t row = scores->data.size() / static_cast<std::size_t>(scores->shape[0]);
            const auto considered = scores->data.subspan(0, std::min(row, vocab_size));
            const auto token = best_token(considered);
            if (!token || *token == blank_idx) {
                ++t;
                on_frame = 0;
                continue;
            }
            // The new states are fed back as they are.
            s1 = std::move(*next1);
            s2 = std::move(*next2);
            emitted.push_back(static_cast<std::int32_t>(*token));
            if (++on_frame == kMaxTokensPerFrame) {
                ++t;
                on_frame = 0;
            }
        }
        std::string joined;
        for (std::int32_t id : emitted) joined += vocab[static_cast<std::size_t>(id)];
        texts.push_back(clean_spacing(joined));
    }
    return texts;
}

} // namespace kestrune
