#include "kestrune/onnx/moonshine/model.h"

#include "kestrune/decode/greedy.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/model_files.h"
#include "kestrune/onnx/decoder_io.h"
#include "kestrune/onnx/run_step.h"

#include "common/debug_fmt.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace kestrune {

namespace {

constexpr float kSampleRate = 16000.0f;
constexpr std::uint64_t kMaxTokenizerBytes = 256ull << 20;
constexpr std::int64_t kStartToken = 1;
constexpr std::int64_t kEndToken = 2;
constexpr std::array<float, 9> kTokensPerSecond = {6, 13, 13, 13, 13, 8, 13, 6, 6};
constexpr std::array<const char*, 2> kKinds = {"decoder", "encoder"};
constexpr std::array<const char*, 2> kParts = {"key", "value"};

// The last member of that key (a repeated key keeps its last value, as a map would).
const common::json::Node* find_last(const common::json::Node& object, std::string_view key) {
    const common::json::Node* found = nullptr;
    for (const auto& m : object.members)
        if (m.key == key) found = &m.value;
    return found;
}

// A non-negative integer written without fraction or exponent, as its low 32 bits.
std::optional<std::uint32_t> token_id(const common::json::Node& n) {
    if (n.kind != common::json::Kind::UInt) return std::nullopt;
    return static_cast<std::uint32_t>(n.uint);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

struct MoonshineEngine::DecoderPlan {
    MoonshineVariant variant = 0;
    // One entry per layer, kind ("decoder", "encoder") and part ("key", "value"), in that order.
    std::vector<std::string> past_names;
    std::vector<bool> is_encoder_half;
    std::vector<int> present_index; // position among the decoder outputs, -1 when not produced
    int logits_index = -1;

    static DecoderPlan make(const OnnxSession& decoder, MoonshineVariant variant) {
        DecoderPlan p;
        p.variant = variant;
        const auto& outs = decoder.output_names();
        auto index_of = [&](const std::string& name) {
            auto it = std::find(outs.begin(), outs.end(), name);
            return it == outs.end() ? -1 : static_cast<int>(it - outs.begin());
        };
        for (std::size_t layer = 0; layer < moonshine_shape(variant).layers; ++layer)
            for (const char* kind : kKinds)
                for (const char* part : kParts) {
                    p.past_names.push_back(fmt::format("past_key_values.{}.{}.{}", layer, kind, part));
                    p.is_encoder_half.push_back(std::string_view(kind) == "encoder");
                    p.present_index.push_back(index_of(fmt::format("present.{}.{}.{}", layer, kind, part)));
                }
        p.logits_index = index_of("logits");
        return p;
    }
};

MoonshineShape moonshine_shape(MoonshineVariant variant) {
    const float tps = kTokensPerSecond[std::min<std::size_t>(variant, kTokensPerSecond.size() - 1)];
    if (variant >= 7) return {8, 8, 52, tps};
    return {6, 8, 36, tps};
}

std::size_t moonshine_max_length(std::size_t sample_count, MoonshineVariant variant) {
    const float seconds = static_cast<float>(sample_count) / kSampleRate;
    const float bound = std::ceil(moonshine_shape(variant).tokens_per_second * seconds);
    if (!(bound > 0.0f)) return 0; // NaN and negatives
    if (bound >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(bound);
}

// ---- loading -------------------------------------------------------------------------------------

EngineResult<MoonshineEngine> MoonshineEngine::load(const std::filesystem::path& model_dir) {
    const auto encoder_path = model_variant_path(model_dir, "encoder_model", ModelVariant::Plain);
    const auto decoder_path = model_variant_path(model_dir, "decoder_model_merged", ModelVariant::Plain);
    if (!path_exists(encoder_path)) return std::unexpected(EngineError::model_not_found(encoder_path));
    if (!path_exists(decoder_path)) return std::unexpected(EngineError::model_not_found(decoder_path));

    MoonshineEngine engine;
    common::log::info(kLogTarget, "Loading Moonshine encoder from {}...", common::debug_path(encoder_path));
    KESTRUNE_TRY(encoder, inference_result(build_session(encoder_path)));
    engine.encoder = std::move(encoder);
    common::log::info(kLogTarget, "Loading Moonshine decoder from {}...", common::debug_path(decoder_path));
    KESTRUNE_TRY(decoder, inference_result(build_session(decoder_path)));
    engine.decoder = std::move(decoder);
    engine.encoder_input_names = engine.encoder.input_names();
    engine.decoder_input_names = engine.decoder.input_names();

    const auto tokenizer_path = model_dir / "tokenizer.json";
    if (!path_exists(tokenizer_path)) return std::unexpected(EngineError::model_not_found(tokenizer_path));
    auto text = common::read_regular_file(tokenizer_path, kMaxTokenizerBytes, common::Links::Follow);
    if (!text) {
        // What opens but cannot be read as a file (a folder, a FIFO, too large) is the JSON
        // reader's failure: a config error with the I/O error's text.
        const auto kind = text.error().kind;
        auto io = model_file_error(text.error());
        if (kind == common::FileReadFailure::NotRegular || kind == common::FileReadFailure::TooLarge)
            return std::unexpected(EngineError::config(io.to_string()));
        return std::unexpected(std::move(io));
    }
    auto root = common::json::parse(*text);
    if (!root) return std::unexpected(json_error_to_config_error(root.error()));

    // model.vocab: token text -> id, walked in ascending bytewise order of the texts.
    const common::json::Node* vocab = nullptr;
    if (root->kind == common::json::Kind::Object)
        if (const auto* model = find_last(*root, "model"); model && model->kind == common::json::Kind::Object)
            vocab = find_last(*model, "vocab");
    if (vocab && vocab->kind == common::json::Kind::Object) {
        std::map<std::string_view, const common::json::Node*> sorted;
        for (const auto& m : vocab->members) sorted[m.key] = &m.value;
        for (const auto& [key, value] : sorted)
            if (auto id = token_id(*value)) engine.vocab[*id] = std::string(key);
    }
    if (engine.vocab.empty())
        return std::unexpected(EngineError::config("No vocabulary found in tokenizer.json"));

    if (root->kind == common::json::Kind::Object)
        if (const auto* added = find_last(*root, "added_tokens"); added && added->kind == common::json::Kind::Array)
            for (const auto& item : added->items) {
                if (item.kind != common::json::Kind::Object) continue;
                const auto* special = find_last(item, "special");
                const auto* id_node = find_last(item, "id");
                if (!special || special->kind != common::json::Kind::Bool || !special->boolean || !id_node) continue;
                if (auto id = token_id(*id_node)) engine.special_ids.push_back(*id);
            }

    engine.variant = 7;
    engine.plan = std::make_shared<const DecoderPlan>(DecoderPlan::make(engine.decoder, engine.variant));
    return engine;
}

// ---- inference -----------------------------------------------------------------------------------

EngineResult<std::string> MoonshineEngine::transcribe(std::span<const float> samples) const {
    const float seconds = static_cast<float>(samples.size()) / kSampleRate;
    const std::size_t max_length = moonshine_max_length(samples.size(), variant);
    common::log::debug(kLogTarget, "Transcribing {} samples ({:.2f}s), max_length={}", samples.size(), seconds,
                       max_length);
    KESTRUNE_TRY(tokens, generate_tokens(samples, max_length));
    return decode_tokens(tokens);
}

EngineResult<std::vector<std::int64_t>> MoonshineEngine::generate_tokens(std::span<const float> samples,
                                                                          std::size_t max_length) const {
    const float seconds = static_cast<float>(samples.size()) / kSampleRate;
    if (seconds < 0.1f || seconds > 64.0f)
        return std::unexpected(
            EngineError::inference(fmt::format("Audio duration must be between 0.1s and 64s, got {:.2f}s", seconds)));

    const auto n = static_cast<std::int64_t>(samples.size());
    const std::array<std::int64_t, 2> audio_shape = {1, n};

    // Encoder. The samples are read in place; one mask of ones serves encoder and decoder.
    KESTRUNE_TRY(audio, inference_result(Value::borrow<float>(samples, audio_shape)));
    const bool encoder_mask = contains(encoder_input_names, "attention_mask");
    const bool decoder_mask = contains(decoder_input_names, "encoder_attention_mask");
    Value mask;
    if (encoder_mask || decoder_mask) {
        KESTRUNE_TRY(m, inference_result(Value::tensor<std::int64_t>(std::vector<std::int64_t>(samples.size(), 1), audio_shape)));
        mask = std::move(m);
    }
    std::vector<NamedValue> encoder_inputs = {{"input_values", &audio}};
    if (encoder_mask) encoder_inputs.push_back({"attention_mask", &mask});
    KESTRUNE_TRY(encoded, inference_result(encoder.run(encoder_inputs)));
    auto states = encoded.take("last_hidden_state");
    if (!states) return std::unexpected(EngineError::inference("Missing output: last_hidden_state"));
    if (auto check = states->read<float>(); !check) return std::unexpected(ort_error_to_inference_error(check.error()));

    // Cache placeholders: zero-element (0, heads, 1, head size) arrays.
    const MoonshineShape shape = moonshine_shape(variant);
    std::shared_ptr<const DecoderPlan> p = plan;
    if (!p || p->variant != variant) p = std::make_shared<const DecoderPlan>(DecoderPlan::make(decoder, variant));
    const std::array<std::int64_t, 4> empty_shape = {0, shape.heads, 1, shape.head_size};
    std::vector<Value> cache;
    cache.reserve(p->past_names.size());
    for (std::size_t i = 0; i < p->past_names.size(); ++i) {
        KESTRUNE_TRY(z, inference_result(Value::zeros<float>(empty_shape)));
        cache.push_back(std::move(z));
    }

    std::vector<std::int64_t> tokens = {kStartToken};
    if (max_length == 0) return tokens;

    KESTRUNE_TRY(ids, inference_result(Value::tensor<std::int64_t>({kStartToken}, {1, 1})));
    const std::array<std::int64_t, 1> flag_shape = {1};
    KESTRUNE_TRY(first_step, inference_result(bool_tensor(false, flag_shape)));
    KESTRUNE_TRY(later_step, inference_result(bool_tensor(true, flag_shape)));

    std::vector<NamedValue> inputs = {
        {"input_ids", &ids}, {"encoder_hidden_states", &*states}, {"use_cache_branch", &first_step}};
    if (decoder_mask) inputs.push_back({"encoder_attention_mask", &mask});
    for (std::size_t i = 0; i < cache.size(); ++i) inputs.push_back({p->past_names[i].c_str(), &cache[i]});

    decode::GreedyDecoder greedy(kEndToken);
    for (std::size_t step = 0; step < max_length; ++step) {
        inputs[2].value = step == 0 ? &first_step : &later_step;
        KESTRUNE_TRY(out, inference_result(decoder.run(inputs)));
        if (p->logits_index < 0) return std::unexpected(EngineError::inference("Missing output: logits"));
        KESTRUNE_TRY(scores, last_position_scores(out.at(static_cast<std::size_t>(p->logits_index))));
        auto choice = greedy.step(scores);
        if (!choice.is_emit()) break;
        tokens.push_back(choice.token);
        (*ids.mutable_data<std::int64_t>())[0] = choice.token;

        for (std::size_t i = 0; i < cache.size(); ++i) {
            if (p->present_index[i] < 0 || (step > 0 && p->is_encoder_half[i])) continue;
            Value& present = out.at(static_cast<std::size_t>(p->present_index[i]));
            if (auto check = present.read<float>(); !check)
                return std::unexpected(ort_error_to_inference_error(check.error()));
            cache[i] = std::move(present); // the step's inputs point at it: fed back as it came
        }
    }
    return tokens;
}

std::string MoonshineEngine::decode_tokens(std::span<const std::int64_t> ids) const {
    std::string bytes;
    for (std::int64_t raw : ids) {
        const auto id = static_cast<std::uint32_t>(raw);
        if (std::find(special_ids.begin(), special_ids.end(), id) != special_ids.end()) continue;
        auto it = vocab.find(id);
        if (it == vocab.end()) continue;
        if (auto byte = parse_byte_fallback_token(it->second)) bytes.push_back(static_cast<char>(*byte));
        else bytes += replace_word_marker(it->second);
    }
    std::string text = common::utf8_lossy(bytes);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// ---- run step --------------------------------------------------------------------------------------

EngineResult<std::string> run_step(const MoonshineEngine& engine, const RunRequest& request) {
    return engine.transcribe(request.samples);
}

} // namespace kestrune
