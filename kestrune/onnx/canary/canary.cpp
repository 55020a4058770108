#include "kestrune/onnx/canary/canary.h"

#include "kestrune/onnx/canary/decoder.h"
#include "kestrune/onnx/decoder_io.h"
#include "kestrune/onnx/run_step.h"

#include "common/debug_fmt.h"
#include "common/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

std::string elapsed_since(Clock::time_point start) { return common::debug_duration(Clock::now() - start, 2); }

std::string shape_text(const Value& v) {
    auto s = v.shape();
    return s ? fmt::format("[{}]", fmt::join(s->dims, ", ")) : "[]";
}

EngineResult<Value> take(Outputs& outputs, std::string_view name) {
    auto v = outputs.take(name);
    if (!v) return std::unexpected(EngineError::inference(fmt::format("Missing {} output", name)));
    return std::move(*v);
}

} // namespace

std::string_view canary_variant_name(CanaryVariant v) { return v == CanaryVariant::V2 ? "V2" : "Flash"; }

EngineResult<CanaryEngine> CanaryEngine::load(const std::filesystem::path& model_dir) {
    if (!path_exists(model_dir)) return std::unexpected(EngineError::model_not_found(model_dir));
    const auto start = Clock::now();
    CanaryEngine engine;

    const auto preprocessor_path = model_dir / "nemo128.onnx";
    common::log::info(kLogTarget, "Loading Canary preprocessor from {}...", common::debug_path(preprocessor_path));
    KESTRUNE_TRY(preprocessor, inference_result(build_session(preprocessor_path)));
    engine.preprocessor = std::move(preprocessor);

    const auto encoder_path = model_variant_path(model_dir, "encoder-model", ModelVariant::Int8);
    common::log::info(kLogTarget, "Loading Canary encoder from {}...", common::debug_path(encoder_path));
    KESTRUNE_TRY(encoder, inference_result(build_session(encoder_path)));
    engine.encoder = std::move(encoder);

    const auto decoder_path = model_variant_path(model_dir, "decoder-model", ModelVariant::Int8);
    common::log::info(kLogTarget, "Loading Canary decoder from {}...", common::debug_path(decoder_path));
    KESTRUNE_TRY(decoder, inference_result(build_session(decoder_path)));
    engine.decoder = std::move(decoder);

    KESTRUNE_TRY(vocab, CanaryVocab::load(model_dir / "vocab.txt"));
    engine.vocab = std::move(vocab);
    engine.variant = engine.vocab.size >= 10000 ? CanaryVariant::V2 : CanaryVariant::Flash;
    common::log::info(kLogTarget, "Canary model loaded in {} (variant: {}, vocab: {} tokens)", elapsed_since(start),
                      canary_variant_name(engine.variant), engine.vocab.size);
    return engine;
}

std::pair<std::string, std::string> CanaryEngine::languages(std::optional<std::string_view> language, bool translate) {
    const bool automatic = !language || *language == "auto";
    std::string source = automatic ? "en" : std::string(*language);
    std::string target = (translate || automatic) ? "en" : source;
    return {std::move(source), std::move(target)};
}

EngineResult<EngineTranscript> CanaryEngine::transcribe(std::span<const float> samples,
                                                        std::optional<std::string_view> language, bool translate) const {
    const auto start = Clock::now();
    const auto [source, target] = languages(language, translate);
    const bool itn = variant == CanaryVariant::V2;

    const auto n = static_cast<std::int64_t>(samples.size());
    common::log::debug(kLogTarget, "Preprocessor input: waveforms shape [1, {}]", n);
    KESTRUNE_TRY(waveforms, inference_result(Value::borrow<float>(samples, std::array<std::int64_t, 2>{1, n})));
    KESTRUNE_TRY(waveforms_lens, inference_result(Value::tensor<std::int64_t>({n}, {1})));
    KESTRUNE_TRY(pre, inference_result(preprocessor.run({{"waveforms", &waveforms}, {"waveforms_lens", &waveforms_lens}})));
    KESTRUNE_TRY(features, take(pre, "features"));
    KESTRUNE_TRY(features_lens, take(pre, "features_lens"));
    common::log::debug(kLogTarget, "Preprocessor output: features shape {} ({})", shape_text(features), elapsed_since(start));

    const auto encoder_start = Clock::now();
    KESTRUNE_TRY(enc, inference_result(encoder.run({{"audio_signal", &features}, {"length", &features_lens}})));
    KESTRUNE_TRY(embeddings, take(enc, "encoder_embeddings"));
    KESTRUNE_TRY(mask, take(enc, "encoder_mask"));
    common::log::debug(kLogTarget, "Encoder output: embeddings shape {}, mask shape {} ({})", shape_text(embeddings),
                       shape_text(mask), elapsed_since(encoder_start));

    KESTRUNE_TRY(prompt, build_prompt(vocab.token_to_id, source, target, true, itn));
    common::log::debug(kLogTarget, "Prompt tokens ({}): [{}]", prompt.size(), fmt::join(prompt, ", "));

    const auto decode_start = Clock::now();
    KESTRUNE_TRY(text, decode(decoder, embeddings, mask, prompt, vocab, kMaxLength));
    common::log::debug(kLogTarget, "Decoding completed in {}", elapsed_since(decode_start));
    common::log::info(kLogTarget, "Transcription completed in {}", elapsed_since(start));
    return EngineTranscript{std::move(text), std::nullopt};
}

// ---- run step --------------------------------------------------------------------------------------

EngineResult<std::string> run_step(const CanaryEngine& engine, const RunRequest& request) {
    std::optional<std::string_view> language;
    if (!request.language.empty()) language = request.language;
    auto result = engine.transcribe(request.samples, language, request.translate_to_english);
    if (!result) return std::unexpected(result.error());
    return std::move(result->text);
}

} // namespace kestrune
