#include "kestrune/onnx/gigaam/gigaam.h"

#include "kestrune/decode/ctc.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/decode/tokens.h"
#include "kestrune/onnx/decoder_io.h"

#include "common/log.h"

#include <fmt/ranges.h>

namespace kestrune {

EngineResult<GigaAmEngine> GigaAmEngine::load(const std::filesystem::path& model_dir) {
    const auto model_path = model_variant_path(model_dir, "model", ModelVariant::Int8);
    const auto vocab_path = model_dir / "vocab.txt";
    if (!path_exists(model_path)) return std::unexpected(EngineError::model_not_found(model_path));
    if (!path_exists(vocab_path)) return std::unexpected(EngineError::model_not_found(vocab_path));
    common::log::info(kLogTarget, "Loading GigaAM model from {}...", model_path.string());
    auto session = inference_result(build_session(model_path));
    if (!session) return std::unexpected(session.error());
    auto list = decode::load_token_list(vocab_path);
    if (!list) return std::unexpected(list.error());

    GigaAmEngine e;
    e.session = std::move(*session);
    e.vocabulary = std::move(list->tokens);
    e.blank_idx = list->blank_id ? static_cast<std::int64_t>(*list->blank_id) : static_cast<std::int64_t>(e.vocabulary.size());
    e.fbank = features::FbankConfig::gigaam();
    common::log::info(kLogTarget, "Loaded vocabulary with {} tokens, blank_idx={}", e.vocabulary.size(), e.blank_idx);
    return e;
}

EngineResult<std::string> GigaAmEngine::transcribe(std::span<const float> samples) const {
    if (samples.size() < fbank.frame_length) return std::string();
    auto fail = [](const OrtError& e) { return std::unexpected(ort_error_to_inference_error(e)); };

    const auto mel = features::compute_fbank(samples, fbank);
    common::log::debug(kLogTarget, "Mel spectrogram shape: [{}, {}]", mel.rows, mel.cols);
    auto by_bin = mel.transposed(); // [64, T]
    const auto T = static_cast<std::int64_t>(mel.rows);
    auto features = Value::tensor<float>(std::move(by_bin.data), {1, static_cast<std::int64_t>(mel.cols), T});
    if (!features) return fail(features.error());
    auto lengths = Value::tensor<std::int64_t>({T}, {1});
    if (!lengths) return fail(lengths.error());

    auto out = session.run({{"features", &*features}, {"feature_lengths", &*lengths}});
    if (!out) return fail(out.error());
    if (out->size() == 0) return std::unexpected(EngineError::inference("Model returned no outputs"));
    auto log_probs = out->at(0).read<float>();
    if (!log_probs) return fail(log_probs.error());
    if (log_probs->shape.size() != 3) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape));
    common::log::debug(kLogTarget, "Log probs shape: [{}]", fmt::join(log_probs->shape, ", "));

    const auto& s = log_probs->shape;
    const auto view = decode::ScoreView::contiguous(log_probs->data.data(), static_cast<std::size_t>(s[0]),
                                                    static_cast<std::size_t>(s[1]), static_cast<std::size_t>(s[2]));
    const std::int64_t len[] = {s[1]};
    auto decoded = decode::ctc_greedy_decode(view, len, blank_idx);
    if (decoded.empty()) return std::string();
    auto tokens = ids_to_tokens(decoded[0].tokens, vocabulary);
    return join_sentencepiece_tokens(tokens);
}

} // namespace kestrune
