#include "kestrune/onnx/sense_voice/sense_voice.h"

#include "kestrune/decode/ctc.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/features/fbank.h"
#include "kestrune/onnx/decoder_io.h"

#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/unicode.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <tuple>

namespace kestrune {

namespace {

constexpr std::size_t kMels = 80;
constexpr std::size_t kPromptTokens = 4;

// The language table used when the metadata names no language.
const std::vector<std::pair<std::string, std::int32_t>>& default_languages() {
    static const std::vector<std::pair<std::string, std::int32_t>> table = {
        {"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}};
    return table;
}

EngineResult<std::int32_t> read_i32(const OnnxSession& s, std::string_view key, std::int32_t fallback) {
    auto v = read_model_metadata_i32(s, key, fallback);
    if (!v) return std::unexpected(v.error());
    return **v;
}

} // namespace

EngineResult<SenseVoiceEngine> SenseVoiceEngine::load(const std::filesystem::path& model_dir) {
    const auto model_path = model_variant_path(model_dir, "model", ModelVariant::Int8);
    const auto tokens_path = model_dir / "tokens.txt";
    if (!path_exists(model_path)) return std::unexpected(EngineError::model_not_found(model_path));
    if (!path_exists(tokens_path)) return std::unexpected(EngineError::model_not_found(tokens_path));
    common::log::info(kLogTarget, "Loading SenseVoice model from {}...", common::debug_path(model_path));

    SenseVoiceEngine e;
    auto session = inference_result(build_session(model_path));
    if (!session) return std::unexpected(session.error());
    e.session = std::move(*session);
    e.input_names = e.session.input_names();
    common::log::debug(kLogTarget, "Model inputs: {}", common::debug_str_list(e.input_names));

    auto comment = read_model_metadata(e.session, "comment");
    if (!comment) return std::unexpected(EngineError::config(fmt::format("failed to read metadata 'comment': {}", comment.error().message)));
    e.is_nano = *comment && (*comment)->find("Nano") != std::string::npos;

    auto vocab_size = read_model_metadata_i32(e.session, "vocab_size", std::nullopt);
    if (!vocab_size) return std::unexpected(vocab_size.error());
    if (!*vocab_size) return std::unexpected(EngineError::config("Missing required metadata key: vocab_size"));
    e.vocab_size = **vocab_size;
    struct IntKey { const char* key; std::int32_t fallback; std::int32_t* into; };
    for (const IntKey& k : {IntKey{"blank_id", 0, &e.blank_id}, IntKey{"lfr_window_size", 7, &e.lfr_window_size},
                            IntKey{"lfr_window_shift", 6, &e.lfr_window_shift}}) {
        auto v = read_i32(e.session, k.key, k.fallback);
        if (!v) return std::unexpected(v.error());
        *k.into = *v;
    }
    auto normalize = read_i32(e.session, "normalize_samples", 0);
    if (!normalize) return std::unexpected(normalize.error());
    e.normalize_samples = *normalize != 0;
    // The stacking sizes size every stacked row: refuse what no model uses before anything is sized.
    if (e.lfr_window_size < 1 || e.lfr_window_size > kMaxLfr || e.lfr_window_shift < 1 || e.lfr_window_shift > kMaxLfr)
        return std::unexpected(EngineError::config(fmt::format("Invalid LFR window: size {} and shift {} must lie between 1 and {}",
                                                               e.lfr_window_size, e.lfr_window_shift, kMaxLfr)));

    if (!e.is_nano) {
        for (auto [key, fallback, into] : {std::tuple{"with_itn", 14, &e.with_itn}, std::tuple{"without_itn", 15, &e.without_itn}}) {
            auto v = read_i32(e.session, key, fallback);
            if (!v) return std::unexpected(v.error());
            *into = *v;
        }
        for (const char* name : {"auto", "zh", "en", "ja", "ko", "yue"}) {
            const std::string key = fmt::format("lang_{}", name);
            auto v = read_model_metadata_i32(e.session, key, std::nullopt);
            if (!v) return std::unexpected(v.error());
            if (*v) e.language_ids.emplace_back(name, **v);
        }
        if (e.language_ids.empty()) e.language_ids = default_languages();
        for (auto [key, into] : {std::pair{"neg_mean", &e.neg_mean}, std::pair{"inv_stddev", &e.inv_stddev}}) {
            auto v = decode::read_metadata_floats(e.session, key);
            if (!v) return std::unexpected(v.error());
            if (*v) *into = std::move(**v);
        }
        const std::size_t width = static_cast<std::size_t>(e.lfr_window_size) * kMels;
        if (!e.neg_mean.empty() && (e.neg_mean.size() < width || e.inv_stddev.size() < width))
            return std::unexpected(EngineError::config(fmt::format(
                "CMVN vectors hold {} and {} values, fewer than the {} features of a stacked row", e.neg_mean.size(), e.inv_stddev.size(), width)));
    }
    common::log::info(kLogTarget, "Model metadata: vocab_size={}, lfr_window_size={}, lfr_window_shift={}, is_nano={}", e.vocab_size,
                      e.lfr_window_size, e.lfr_window_shift, e.is_nano);

    auto vocabulary = decode::load_token_map(tokens_path);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    e.vocabulary = std::move(*vocabulary);
    if (e.is_nano) {
        common::log::info(kLogTarget, "FunASR Nano model detected, applying base64 decode to tokens");
        decode::decode_base64_tokens(e.vocabulary);
    }
    return e;
}

EngineResult<EngineTranscript> SenseVoiceEngine::transcribe(std::span<const float> samples, std::string_view language, bool use_itn) const {
    auto fail = [](const OrtError& err) { return std::unexpected(ort_error_to_inference_error(err)); };
    const auto m = static_cast<std::size_t>(lfr_window_size), n = static_cast<std::size_t>(lfr_window_shift);

    auto fbank = features::compute_fbank(samples, features::FbankConfig::sense_voice(normalize_samples));
    common::log::debug(kLogTarget, "FBANK features: [{}, {}]", fbank.rows, fbank.cols);
    auto stacked = features::apply_lfr(fbank, m, n);
    common::log::debug(kLogTarget, "After LFR: [{}, {}]", stacked.rows, stacked.cols);
    if (stacked.rows == 0) return EngineTranscript{};
    if (!neg_mean.empty() && !is_nano) features::apply_cmvn(stacked, neg_mean, inv_stddev);

    const auto t_lfr = static_cast<std::int64_t>(stacked.rows);
    const auto width = static_cast<std::int64_t>(stacked.cols);
    auto x = Value::tensor<float>(std::move(stacked.data), {1, t_lfr, width});
    if (!x) return fail(x.error());

    OrtResult<Outputs> out;
    if (!is_nano) {
        if (input_names.size() < 4)
            return std::unexpected(EngineError::inference(fmt::format("Model declares {} inputs, expected at least 4", input_names.size())));
        std::int32_t language_id = 0;
        if (!language.empty()) {
            auto it = std::find_if(language_ids.begin(), language_ids.end(), [&](const auto& p) { return p.first == language; });
            if (it == language_ids.end()) return std::unexpected(EngineError::config(fmt::format("Unknown language: {}", language)));
            language_id = it->second;
        }
        auto length = Value::tensor<std::int32_t>({static_cast<std::int32_t>(t_lfr)}, {1});
        auto lang = Value::tensor<std::int32_t>({language_id}, {1});
        auto itn = Value::tensor<std::int32_t>({use_itn ? with_itn : without_itn}, {1});
        for (auto* v : {&length, &lang, &itn})
            if (!*v) return fail(v->error());
        out = session.run({{input_names[0].c_str(), &*x},
                           {input_names[1].c_str(), &*length},
                           {input_names[2].c_str(), &*lang},
                           {input_names[3].c_str(), &*itn}});
    } else {
        if (input_names.empty()) return std::unexpected(EngineError::inference("Model declares no inputs"));
        out = session.run({{input_names[0].c_str(), &*x}});
    }
    if (!out) return fail(out.error());
    if (out->size() == 0) return std::unexpected(EngineError::inference("Model returned no outputs"));
    auto logits = out->at(0).read<float>();
    if (!logits) return fail(logits.error());
    if (logits->shape.size() != 3) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape));
    common::log::debug(kLogTarget, "Logits shape: [{}]", fmt::join(logits->shape, ", "));

    const auto& s = logits->shape;
    const std::int64_t length = is_nano ? s[1] : t_lfr + static_cast<std::int64_t>(kPromptTokens);
    if (s[0] < 1 || s[1] < length)
        return std::unexpected(EngineError::inference(fmt::format("Model output [{}] has fewer than the {} frames to decode", fmt::join(s, ", "), length)));
    const auto view = decode::ScoreView::contiguous(logits->data.data(), static_cast<std::size_t>(s[0]), static_cast<std::size_t>(s[1]),
                                                    static_cast<std::size_t>(s[2]));
    const std::int64_t lengths[] = {length};
    auto decoded = decode::ctc_greedy_decode(view, std::span<const std::int64_t>(lengths, 1), blank_id);
    const std::size_t skip = is_nano ? 0 : kPromptTokens;
    const auto& tokens = decoded[0].tokens;
    const auto& frames = decoded[0].frames;

    EngineTranscript result;
    std::vector<std::string> pieces;
    std::string text;
    for (std::size_t k = skip; k < tokens.size(); ++k) {
        auto it = vocabulary.find(tokens[k]);
        std::string piece = it == vocabulary.end() ? std::string() : it->second;
        text += replace_word_marker(piece);
        pieces.push_back(std::move(piece));
    }
    std::string trimmed(common::trim_ws(text));
    for (std::size_t at = 0; (at = trimmed.find(" '", at)) != std::string::npos;) trimmed.erase(at, 1);
    result.text = std::move(trimmed);

    if (!pieces.empty()) {
        const float step = static_cast<float>(lfr_window_shift) * 0.01f;
        std::vector<TranscriptSegment> segments;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const float start = static_cast<float>(frames[skip + k] - static_cast<std::int32_t>(skip)) * step;
            segments.push_back({std::move(pieces[k]), start, 0.0f});
        }
        for (std::size_t k = 0; k < segments.size(); ++k)
            segments[k].end = k + 1 < segments.size() ? segments[k + 1].start : segments[k].start + 0.06f;
        result.segments = std::move(segments);
    }
    return result;
}

} // namespace kestrune
