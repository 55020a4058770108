#include "kestrune/onnx/cohere/cohere.h"

#include "kestrune/decode/greedy.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/decode/tokens.h"
#include "kestrune/onnx/decoder_io.h"
#include "kestrune/onnx/run_step.h"

#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::int64_t, 5> kCacheShape = {8, 1, 8, 1024, 128};

// " '" -> "'", left to right without overlaps.
std::string join_apostrophes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '\'') continue;
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

EngineResult<fs::path> find_model_file(const fs::path& model_dir, std::initializer_list<std::string_view> candidates,
                                       std::string_view reported) {
    for (const fs::path& folder : {model_dir, model_dir / "onnx"})
        for (auto name : candidates)
            if (path_exists(folder / name)) return folder / name;
    return std::unexpected(EngineError::model_not_found(model_dir / reported));
}

std::string resolve_input_name(const std::vector<std::string>& declared, std::string_view primary,
                               std::initializer_list<std::string_view> others) {
    auto has = [&](std::string_view n) { return std::find(declared.begin(), declared.end(), n) != declared.end(); };
    if (has(primary)) return std::string(primary);
    for (auto other : others)
        if (has(other)) return std::string(other);
    return std::string(primary);
}

EngineResult<Value> take_output(Outputs& outputs, std::string_view name) {
    auto v = outputs.take(name);
    if (!v) return std::unexpected(EngineError::inference(fmt::format("Missing expected output: {}", name)));
    return std::move(*v);
}

std::vector<std::int64_t> prompt_token_ids(std::span<const std::string> texts,
                                           const std::unordered_map<std::string, std::int64_t>& token_to_id) {
    std::vector<std::int64_t> ids;
    for (const auto& t : texts) {
        auto it = token_to_id.find(t);
        if (it == token_to_id.end()) {
            common::log::warn(kLogTarget, "Prompt token not found in vocab: {}", t);
            continue;
        }
        ids.push_back(it->second);
    }
    return ids;
}

CohereEngine::DecoderNames CohereEngine::DecoderNames::resolve(const std::vector<std::string>& declared) {
    return {resolve_input_name(declared, "tokens", {"input_ids"}),
            resolve_input_name(declared, "in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"}),
            resolve_input_name(declared, "in_n_layer_self_v_cache", {"past_key_values.value"}),
            resolve_input_name(declared, "n_layer_cross_k", {"encoder_kv_cache.key"}),
            resolve_input_name(declared, "n_layer_cross_v", {"encoder_kv_cache.value"}),
            resolve_input_name(declared, "offset", {"cache_position"})};
}

EngineResult<CohereEngine> CohereEngine::load(const fs::path& model_dir) {
    KESTRUNE_TRY(encoder_path, find_model_file(model_dir, {"cohere-encoder.int8.onnx", "encoder_model.int8.onnx"},
                                               "cohere-encoder.int4.onnx"));
    KESTRUNE_TRY(decoder_path, find_model_file(model_dir, {"cohere-decoder.int8.onnx", "decoder_model_merged.int8.onnx"},
                                               "cohere-decoder.int4.onnx"));
    KESTRUNE_TRY(vocab_path, find_model_file(model_dir, {"tokens.txt", "vocabulary.txt"}, "tokens.txt"));

    CohereEngine engine;
    common::log::info(kLogTarget, "Loading Cohere encoder from {}...", common::debug_path(encoder_path));
    KESTRUNE_TRY(encoder, inference_result(build_session(encoder_path)));
    engine.encoder = std::move(encoder);
    common::log::info(kLogTarget, "Loading Cohere decoder from {}...", common::debug_path(decoder_path));
    KESTRUNE_TRY(decoder, inference_result(build_session(decoder_path)));
    engine.decoder = std::move(decoder);
    KESTRUNE_TRY(list, decode::load_token_list(vocab_path));
    engine.tokens = std::move(list.tokens);

    for (std::size_t i = 0; i < engine.tokens.size(); ++i)
        if (!engine.tokens[i].empty()) engine.token_to_id[engine.tokens[i]] = static_cast<std::int64_t>(i);
    const auto& encoder_inputs = engine.encoder.input_names();
    engine.audio_input_name = encoder_inputs.empty() ? "audio" : encoder_inputs.front();
    engine.decoder_input_names = engine.decoder.input_names();
    engine.decoder_names = DecoderNames::resolve(engine.decoder_input_names);
    auto eot = engine.token_to_id.find("<|endoftext|>");
    engine.eot_id = eot == engine.token_to_id.end() ? 3 : eot->second;
    return engine;
}

std::string CohereEngine::prompt_language(const std::optional<std::string>& language) const {
    std::string code = "en";
    if (language && *language != "auto") code = (*language == "zh-Hans" || *language == "zh-Hant") ? "zh" : *language;
    if (!token_to_id.contains(fmt::format("<|{}|>", code))) code = "en";
    return code;
}

EngineResult<EngineTranscript> CohereEngine::transcribe(std::span<const float> samples,
                                                        const CohereOptions& options) const {
    if (options.translate)
        common::log::warn(kLogTarget, "Cohere ONNX export does not support local translation; ignoring translate=true");
    if (samples.empty()) return EngineTranscript{};

    const std::string language = fmt::format("<|{}|>", prompt_language(options.language));
    const std::array<std::string, 9> texts = {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
                                              language,           language,                "<|pnc|>",
                                              "<|noitn|>",        "<|notimestamp|>",       "<|nodiarize|>"};
    const std::vector<std::int64_t> prompt = prompt_token_ids(texts, token_to_id);
    const std::size_t by_context = prompt.size() > kContextLength ? 0 : kContextLength - prompt.size();
    const std::size_t steps = std::min(by_context, options.max_tokens.value_or(kDefaultMaxTokens));

    const std::array<std::int64_t, 2> audio_shape{1, static_cast<std::int64_t>(samples.size())};
    KESTRUNE_TRY(audio, inference_result(Value::borrow<float>(samples, audio_shape)));
    KESTRUNE_TRY(encoded, inference_result(encoder.run({{audio_input_name.c_str(), &audio}})));
    KESTRUNE_TRY(cross_k, take_output(encoded, "n_layer_cross_k"));
    KESTRUNE_TRY(cross_v, take_output(encoded, "n_layer_cross_v"));

    const DecoderNames& names = decoder_names;

    decode::GreedyDecoder greedy(eot_id);
    std::vector<std::int64_t> generated;
    KESTRUNE_TRY(prompt_feed, inference_result(Value::tensor<std::int64_t>(
                                  prompt, std::array<std::int64_t, 2>{1, static_cast<std::int64_t>(prompt.size())})));
    KESTRUNE_TRY(token_feed, inference_result(Value::tensor<std::int64_t>({0}, {1, 1})));
    KESTRUNE_TRY(k_cache, inference_result(Value::zeros<float>(kCacheShape)));
    KESTRUNE_TRY(v_cache, inference_result(Value::zeros<float>(kCacheShape)));
    KESTRUNE_TRY(offset, inference_result(Value::tensor<std::int64_t>({0}, std::span<const std::int64_t>())));
    const Value* feed = &prompt_feed;
    std::int64_t fed = static_cast<std::int64_t>(prompt.size());

    for (std::size_t step = 0; step < steps; ++step) {
        KESTRUNE_TRY(out, inference_result(decoder.run({{names.tokens.c_str(), feed},
                                                        {names.self_k.c_str(), &k_cache},
                                                        {names.self_v.c_str(), &v_cache},
                                                        {names.cross_k.c_str(), &cross_k},
                                                        {names.cross_v.c_str(), &cross_v},
                                                        {names.offset.c_str(), &offset}})));
        Value* logits = out.find("logits");
        if (!logits) return std::unexpected(EngineError::inference("Missing logits output"));
        KESTRUNE_TRY(view, inference_result(logits->read<float>()));
        if (view.shape.size() != 3) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape));
        KESTRUNE_TRY(scores, last_position_scores(*logits));
        auto choice = greedy.step(scores);
        if (!choice.is_emit()) break;
        generated.push_back(choice.token);
        (*token_feed.mutable_data<std::int64_t>())[0] = choice.token;

        KESTRUNE_TRY(next_k, take_output(out, "out_n_layer_self_k_cache"));
        KESTRUNE_TRY(next_v, take_output(out, "out_n_layer_self_v_cache"));
        k_cache = std::move(next_k); // handed back to the next run as they came
        v_cache = std::move(next_v);
        (*offset.mutable_data<std::int64_t>())[0] += fed;
        feed = &token_feed;
        fed = 1;
    }
    return EngineTranscript{tokens_to_text(generated, tokens), std::nullopt};
}

std::string CohereEngine::tokens_to_text(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens) {
    std::string bytes;
    for (std::int64_t id : ids) {
        if (static_cast<std::uint64_t>(id) >= tokens.size()) continue;
        const std::string& text = tokens[static_cast<std::size_t>(id)];
        if (common::trim_ws(text).empty()) continue;
        if (text.size() >= 2 && text.starts_with("<|")) continue;
        if (text == "<unk>" || text == "<pad>") continue;
        if (auto byte = parse_byte_fallback_token(text)) bytes.push_back(static_cast<char>(*byte));
        else bytes += text;
    }
    return join_apostrophes(common::trim_ws(common::utf8_lossy(bytes)));
}

// ---- run step --------------------------------------------------------------------------------------

std::optional<std::string> cohere_language(std::string_view code) {
    if (code.empty() || code == "auto") return std::nullopt;
    if (code == "zh-Hans" || code == "zh-Hant") return "zh";
    return std::string(code);
}

EngineResult<std::string> run_step(const CohereEngine& engine, const RunRequest& request) {
    CohereOptions options;
    options.language = cohere_language(request.language);
    auto result = engine.transcribe(request.samples, options);
    if (!result) return std::unexpected(result.error());
    return std::move(result->text);
}

} // namespace kestrune
