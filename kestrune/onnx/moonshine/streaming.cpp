#include "kestrune/onnx/moonshine/streaming.h"

#include "kestrune/decode/greedy.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/model_files.h"
#include "kestrune/onnx/decoder_io.h"
#include "kestrune/onnx/run_step.h"

#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

namespace fs = std::filesystem;
using common::json::Kind;
using common::json::Node;

constexpr std::size_t kChunkSamples = 1280;
constexpr std::int64_t kSampleBufferLen = 79;
constexpr std::int64_t kConvWidth = 4;
constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// ---- configuration -------------------------------------------------------------------------------

struct ConfigKey {
    std::string_view name;
    std::uint64_t StreamingConfig::*field;
    std::uint64_t max; // largest accepted value; models of this family are far below these bounds
};

constexpr std::uint64_t kMaxWidth = 1u << 16;
constexpr std::array<ConfigKey, 14> kConfigKeys = {{
    {"max_seq_len", &StreamingConfig::max_seq_len, 1u << 20},
    {"encoder_dim", &StreamingConfig::encoder_dim, kMaxWidth},
    {"decoder_dim", &StreamingConfig::decoder_dim, kMaxWidth},
    {"depth", &StreamingConfig::depth, 1u << 10},
    {"nheads", &StreamingConfig::nheads, 1u << 10},
    {"head_dim", &StreamingConfig::head_dim, kMaxWidth},
    {"vocab_size", &StreamingConfig::vocab_size, 1u << 24},
    {"bos_id", &StreamingConfig::bos_id, kMaxI64},
    {"eos_id", &StreamingConfig::eos_id, kMaxI64},
    {"frame_len", &StreamingConfig::frame_len, kMaxI64},
    {"total_lookahead", &StreamingConfig::total_lookahead, kMaxI64},
    {"d_model_frontend", &StreamingConfig::d_model_frontend, kMaxWidth},
    {"c1", &StreamingConfig::c1, kMaxWidth},
    {"c2", &StreamingConfig::c2, kMaxI64},
}};

const Node* find_last(const Node& object, std::string_view key) {
    const Node* found = nullptr;
    for (const auto& m : object.members)
        if (m.key == key) found = &m.value;
    return found;
}

// ---- values --------------------------------------------------------------------------------------

EngineResult<Value> take(Outputs& outputs, std::string_view name) {
    auto v = outputs.take(name);
    if (!v) return std::unexpected(EngineError::inference(fmt::format("Missing output: {}", name)));
    return std::move(*v);
}

template <class T>
EngineResult<TensorView<T>> view_of(const Value& v) {
    auto view = v.read<T>();
    if (!view) return std::unexpected(ort_error_to_inference_error(view.error()));
    return std::move(*view);
}

EngineError bad_shape(std::string_view name, std::span<const std::int64_t> shape, std::string_view wanted) {
    return EngineError::inference(fmt::format("Unexpected shape of {}: [{}], expected {}", name, fmt::join(shape, ", "), wanted));
}

EngineError too_small() { return shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape); }

std::optional<std::uint64_t> element_count(std::span<const std::int64_t> shape) {
    std::uint64_t n = 1;
    for (auto d : shape) {
        if (d < 0) return std::nullopt;
        auto m = checked_mul(n, static_cast<std::uint64_t>(d));
        if (!m) return std::nullopt;
        n = *m;
    }
    return n;
}

// The value to hand to the next run in `shape`: `v` itself when it already has exactly that shape,
// otherwise a new tensor of its leading values (zero-padded when `pad`; too few values without `pad`
// is an error). `v` must already have been checked to be a T tensor.
template <class T>
EngineResult<Value> carry(Value v, std::span<const std::int64_t> shape, bool pad) {
    auto view = view_of<T>(v);
    if (!view) return std::unexpected(view.error());
    if (std::ranges::equal(view->shape, shape)) return v;
    auto count = element_count(shape);
    if (!count) return std::unexpected(shape_error_to_engine_error(ShapeErrorKind::Overflow));
    if (view->data.size() < *count && !pad) return std::unexpected(too_small());
    std::vector<T> data(static_cast<std::size_t>(*count), T{});
    std::copy_n(view->data.begin(), std::min<std::size_t>(data.size(), view->data.size()), data.begin());
    return inference_result(Value::tensor<T>(std::move(data), shape));
}

template <class T>
EngineResult<Value> scalar_tensor(T value) {
    return inference_result(Value::tensor<T>(std::vector<T>{value}, {1}));
}

template <class T>
EngineResult<Value> zeros(std::span<const std::int64_t> shape) {
    return inference_result(Value::zeros<T>(shape));
}

// ---- one transcription ---------------------------------------------------------------------------

class MoonshineStreamingState {
public:
    explicit MoonshineStreamingState(const MoonshineStreamingEngine& e) : e_(e), c_(e.config) {}

    EngineStatus init() {
        const std::array<std::int64_t, 2> buf{1, kSampleBufferLen};
        const std::array<std::int64_t, 3> conv1{1, i64(c_.d_model_frontend), kConvWidth};
        const std::array<std::int64_t, 3> conv2{1, i64(c_.c1), kConvWidth};
        KESTRUNE_TRY(b, zeros<float>(buf));
        KESTRUNE_TRY(c1, zeros<float>(conv1));
        KESTRUNE_TRY(c2, zeros<float>(conv2));
        KESTRUNE_TRY(len, scalar_tensor<std::int64_t>(0));
        KESTRUNE_TRY(frames, scalar_tensor<std::int64_t>(0));
        sample_buffer_ = std::move(b), conv1_ = std::move(c1), conv2_ = std::move(c2);
        sample_len_ = std::move(len), frame_count_ = std::move(frames);
        return {};
    }

    EngineStatus run_frontend(std::span<const float> chunk) {
        const std::array<std::int64_t, 2> chunk_shape{1, static_cast<std::int64_t>(chunk.size())};
        KESTRUNE_TRY(audio, inference_result(Value::borrow<float>(chunk, chunk_shape)));
        KESTRUNE_TRY(out, inference_result(e_.frontend.run({{"audio_chunk", &audio},
                                                             {"sample_buffer", &sample_buffer_},
                                                             {"sample_len", &sample_len_},
                                                             {"conv1_buffer", &conv1_},
                                                             {"conv2_buffer", &conv2_},
                                                             {"frame_count", &frame_count_}})));

        KESTRUNE_TRY(features, take(out, "features"));
        KESTRUNE_TRY(fview, view_of<float>(features));
        if (fview.shape.size() < 3) return std::unexpected(bad_shape("features", fview.shape, "[1, frames, width]"));
        const auto frames = static_cast<std::int32_t>(fview.shape[1]);
        if (frames > 0) {
            auto n = checked_mul(static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(std::max<std::int64_t>(fview.shape[2], 0)));
            if (!n || *n > fview.data.size()) return std::unexpected(too_small());
            features_.insert(features_.end(), fview.data.begin(), fview.data.begin() + static_cast<std::ptrdiff_t>(*n));
            feature_frames_ += frames;
        }

        const std::array<std::int64_t, 2> buf{1, kSampleBufferLen};
        const std::array<std::int64_t, 1> one{1};
        const std::array<std::int64_t, 3> conv1{1, i64(c_.d_model_frontend), kConvWidth};
        const std::array<std::int64_t, 3> conv2{1, i64(c_.c1), kConvWidth};
        KESTRUNE_TRY(b, take(out, "sample_buffer_out"));
        KESTRUNE_TRY(b2, carry<float>(std::move(b), buf, false));
        KESTRUNE_TRY(len, take(out, "sample_len_out"));
        KESTRUNE_TRY(len2, carry<std::int64_t>(std::move(len), one, false));
        KESTRUNE_TRY(c1, take(out, "conv1_buffer_out"));
        KESTRUNE_TRY(c1b, carry<float>(std::move(c1), conv1, true));
        KESTRUNE_TRY(c2, take(out, "conv2_buffer_out"));
        KESTRUNE_TRY(c2b, carry<float>(std::move(c2), conv2, true));
        KESTRUNE_TRY(fc, take(out, "frame_count_out"));
        KESTRUNE_TRY(fc2, carry<std::int64_t>(std::move(fc), one, false));
        sample_buffer_ = std::move(b2), sample_len_ = std::move(len2);
        conv1_ = std::move(c1b), conv2_ = std::move(c2b), frame_count_ = std::move(fc2);
        return {};
    }

    EngineStatus run_encoder() {
        const std::int32_t new_frames = feature_frames_ - encoded_frames_;
        if (feature_frames_ == 0 || new_frames <= 0) return {};
        const std::int32_t start = std::max<std::int32_t>(0, encoded_frames_ - static_cast<std::int32_t>(c_.depth) * 16);
        const auto enc_dim = static_cast<std::uint64_t>(c_.encoder_dim);
        // The frames from `start` on, each encoder_dim wide, must all be there.
        auto have = checked_mul(static_cast<std::uint64_t>(feature_frames_), enc_dim);
        if (!have || *have > features_.size()) return std::unexpected(too_small());
        const std::array<std::int64_t, 3> window{1, feature_frames_ - start, i64(c_.encoder_dim)};
        std::span<const float> window_data(features_.data() + static_cast<std::size_t>(start) * enc_dim,
                                           static_cast<std::size_t>(feature_frames_ - start) * enc_dim);
        KESTRUNE_TRY(input, inference_result(Value::borrow<float>(window_data, window)));
        KESTRUNE_TRY(out, inference_result(e_.encoder.run({{"features", &input}})));
        KESTRUNE_TRY(encoded, take(out, "encoded"));
        KESTRUNE_TRY(view, view_of<float>(encoded));
        if (view.shape.size() < 2) return std::unexpected(bad_shape("encoded", view.shape, "[1, frames, encoder_dim]"));
        const std::int64_t total = view.shape[1];
        const std::int32_t offset = encoded_frames_ - start;
        if (std::int64_t(offset) + new_frames > total)
            return std::unexpected(EngineError::inference(fmt::format(
                "Encoder window misaligned: start={}, new_frames={}, total={}", offset, new_frames, total)));
        auto needed = checked_mul(static_cast<std::uint64_t>(offset + new_frames), enc_dim);
        if (!needed || *needed > view.data.size()) return std::unexpected(too_small());

        const std::array<std::int64_t, 3> rows_shape{1, new_frames, i64(c_.encoder_dim)};
        Value rows;
        if (offset == 0 && std::ranges::equal(view.shape, rows_shape)) {
            rows = std::move(encoded); // exactly the new frames: handed on as it came
        } else {
            auto first = view.data.begin() + static_cast<std::ptrdiff_t>(std::uint64_t(offset) * enc_dim);
            std::vector<float> copy(first, first + static_cast<std::ptrdiff_t>(std::uint64_t(new_frames) * enc_dim));
            KESTRUNE_TRY(t, inference_result(Value::tensor<float>(std::move(copy), rows_shape)));
            rows = std::move(t);
        }
        KESTRUNE_TRY(pos, scalar_tensor<std::int64_t>(pos_offset_));
        KESTRUNE_TRY(adapted, inference_result(e_.adapter.run({{"encoded", &rows}, {"pos_offset", &pos}})));
        KESTRUNE_TRY(memory, take(adapted, "memory"));
        KESTRUNE_TRY(mview, view_of<float>(memory));
        auto count = checked_mul(static_cast<std::uint64_t>(new_frames), c_.decoder_dim);
        if (!count || *count > mview.data.size()) return std::unexpected(too_small());
        memory_.insert(memory_.end(), mview.data.begin(), mview.data.begin() + static_cast<std::ptrdiff_t>(*count));

        memory_frames_ += new_frames;
        cross_valid_ = false;
        encoded_frames_ = feature_frames_;
        pos_offset_ += new_frames;
        return {};
    }

    std::int32_t memory_frames() const { return memory_frames_; }

    EngineStatus compute_cross_kv() {
        if (memory_frames_ == 0) return std::unexpected(EngineError::inference("Memory is empty, cannot compute cross K/V"));
        const std::array<std::int64_t, 3> shape{1, memory_frames_, i64(c_.decoder_dim)};
        KESTRUNE_TRY(memory, inference_result(Value::borrow<float>(std::span<const float>(memory_), shape)));
        KESTRUNE_TRY(out, inference_result(e_.cross_kv.run({{"memory", &memory}})));
        KESTRUNE_TRY(k, take(out, "k_cross"));
        KESTRUNE_TRY(v, take(out, "v_cross"));
        KESTRUNE_TRY(len, kv_length("k_cross", k));
        KESTRUNE_TRY(k2, carry<float>(std::move(k), kv_shape(len), false));
        KESTRUNE_TRY(v2, carry<float>(std::move(v), kv_shape(len), false));
        k_cross_ = std::move(k2), v_cross_ = std::move(v2);
        cross_len_ = static_cast<std::int32_t>(len);
        cross_valid_ = true;
        return {};
    }

    EngineResult<std::vector<std::int64_t>> decode(std::size_t steps) {
        decode::GreedyDecoder greedy(static_cast<std::int64_t>(c_.eos_id));
        std::vector<std::int64_t> out_tokens;
        KESTRUNE_TRY(token, inference_result(Value::tensor<std::int64_t>({static_cast<std::int64_t>(c_.bos_id)}, {1, 1})));
        KESTRUNE_TRY(k_self, zeros<float>(kv_shape(0)));
        KESTRUNE_TRY(v_self, zeros<float>(kv_shape(0)));
        for (std::size_t step = 0; step < steps; ++step) {
            if (!cross_valid_) KESTRUNE_CHECK(compute_cross_kv());
            KESTRUNE_TRY(out, inference_result(e_.decoder_kv.run({{"token", &token},
                                                                  {"k_self", &k_self},
                                                                  {"v_self", &v_self},
                                                                  {"out_k_cross", &k_cross_},
                                                                  {"out_v_cross", &v_cross_}})));
            KESTRUNE_TRY(k, take(out, "out_k_self"));
            KESTRUNE_TRY(v, take(out, "out_v_self"));
            KESTRUNE_TRY(len, kv_length("out_k_self", k));
            KESTRUNE_TRY(k2, carry<float>(std::move(k), kv_shape(len), false));
            KESTRUNE_TRY(v2, carry<float>(std::move(v), kv_shape(len), false));
            k_self = std::move(k2), v_self = std::move(v2);

            KESTRUNE_TRY(logits, take(out, "logits"));
            KESTRUNE_TRY(lview, view_of<float>(logits));
            if (lview.data.size() < c_.vocab_size) return std::unexpected(too_small());
            auto choice = greedy.step(lview.data.first(static_cast<std::size_t>(c_.vocab_size)));
            if (!choice.is_emit()) break;
            out_tokens.push_back(choice.token);
            (*token.mutable_data<std::int64_t>())[0] = choice.token;
        }
        return out_tokens;
    }

private:
    static std::int64_t i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

    std::array<std::int64_t, 5> kv_shape(std::int64_t positions) const {
        return {i64(c_.depth), 1, i64(c_.nheads), positions, i64(c_.head_dim)};
    }

    // Dimension 3 of a key/value output (the number of positions), after checking its rank.
    EngineResult<std::int64_t> kv_length(std::string_view name, const Value& v) const {
        auto view = view_of<float>(v);
        if (!view) return std::unexpected(view.error());
        if (view->shape.size() < 4 || view->shape[3] < 0 || view->shape[3] > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(bad_shape(name, view->shape, "[depth, 1, nheads, positions, head_dim]"));
        return view->shape[3];
    }

    const MoonshineStreamingEngine& e_;
    const StreamingConfig& c_;
    Value sample_buffer_, sample_len_, conv1_, conv2_, frame_count_;
    std::vector<float> features_;
    std::int32_t feature_frames_ = 0;
    std::int32_t encoded_frames_ = 0;
    std::vector<float> memory_;
    std::int32_t memory_frames_ = 0;
    std::int64_t pos_offset_ = 0;
    Value k_cross_, v_cross_;
    std::int32_t cross_len_ = 0;
    bool cross_valid_ = false;
};

} // namespace

// ---- configuration and tokenizer -----------------------------------------------------------------

EngineResult<StreamingConfig> parse_streaming_config(std::string_view json_text) {
    auto root = common::json::parse(json_text);
    if (!root) return std::unexpected(json_error_to_config_error(root.error()));
    StreamingConfig config;
    for (const auto& key : kConfigKeys) {
        std::uint64_t value = 0;
        if (root->kind == Kind::Object)
            if (const Node* n = find_last(*root, key.name); n && n->kind == Kind::UInt && n->uint <= kMaxI64)
                value = n->uint;
        config.*key.field = value;
    }
    if (config.max_seq_len == 0) config.max_seq_len = 448;
    if (config.decoder_dim == 0 || config.depth == 0 || config.vocab_size == 0)
        return std::unexpected(
            EngineError::config("Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0"));
    for (const auto& key : kConfigKeys)
        if (config.*key.field > key.max)
            return std::unexpected(EngineError::config(fmt::format(
                "Invalid streaming config: {} = {} is out of range (at most {})", key.name, config.*key.field, key.max)));
    return config;
}

std::vector<std::string> parse_streaming_tokenizer(std::string_view bytes) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = b0;
        std::size_t header = 1;
        if (b0 >= 128) {
            if (i + 1 >= bytes.size()) break;
            length = (b0 - 128u) + 128u * static_cast<std::uint8_t>(bytes[i + 1]);
            header = 2;
        }
        if (bytes.size() - i - header < length) break;
        tokens.emplace_back(bytes.substr(i + header, length));
        i += header + length;
    }
    return tokens;
}

std::size_t moonshine_streaming_step_budget(std::size_t sample_count, std::uint64_t max_seq_len) {
    const float bound = std::ceil(static_cast<float>(sample_count) / 16000.0f * 6.5f);
    std::uint64_t by_audio = 0;
    if (bound >= 18446744073709551616.0f) by_audio = std::numeric_limits<std::uint64_t>::max();
    else if (bound > 0.0f) by_audio = static_cast<std::uint64_t>(bound);
    return static_cast<std::size_t>(std::min(max_seq_len, by_audio));
}


EngineResult<OnnxSession> load_streaming_component(const fs::path& model_dir, std::string_view name) {
    const fs::path ort = model_dir / fmt::format("{}.ort", name);
    const fs::path onnx = model_dir / fmt::format("{}.onnx", name);
    for (const fs::path& candidate : {ort, onnx}) {
        if (!path_exists(candidate)) continue;
        common::log::info(kLogTarget, "Loading streaming model component: {}", candidate.string());
        return inference_result(build_session(candidate));
    }
    return std::unexpected(EngineError::model_not_found(ort));
}

EngineResult<std::vector<std::string>> read_streaming_tokenizer(const fs::path& model_dir) {
    const fs::path path = model_dir / "tokenizer.bin";
    if (!path_exists(path)) return std::unexpected(EngineError::model_not_found(path));
    KESTRUNE_TRY(bytes, read_model_file(path));
    auto tokens = parse_streaming_tokenizer(bytes);
    if (tokens.empty()) return std::unexpected(EngineError::config("No tokens found in tokenizer.bin"));
    return tokens;
}

EngineResult<MoonshineStreamingEngine> MoonshineStreamingEngine::load(const fs::path& model_dir) {
    const fs::path config_path = model_dir / "streaming_config.json";
    if (!path_exists(config_path)) return std::unexpected(EngineError::model_not_found(config_path));
    KESTRUNE_TRY(text, read_model_text(config_path));

    MoonshineStreamingEngine engine;
    KESTRUNE_TRY(config, parse_streaming_config(text));
    engine.config = config;
    std::array<std::pair<std::string_view, OnnxSession*>, 5> components = {{{"frontend", &engine.frontend},
                                                                            {"encoder", &engine.encoder},
                                                                            {"adapter", &engine.adapter},
                                                                            {"cross_kv", &engine.cross_kv},
                                                                            {"decoder_kv", &engine.decoder_kv}}};
    for (auto& [name, session] : components) {
        KESTRUNE_TRY(s, load_streaming_component(model_dir, name));
        *session = std::move(s);
    }
    KESTRUNE_TRY(tokens, read_streaming_tokenizer(model_dir));
    engine.tokens = std::move(tokens);
    common::log::info(kLogTarget, "Loaded streaming model from {}", common::debug_path(model_dir));
    return engine;
}

// ---- inference -----------------------------------------------------------------------------------

EngineResult<std::vector<std::int64_t>> MoonshineStreamingEngine::transcribe(std::span<const float> samples) const {
    MoonshineStreamingState state(*this);
    KESTRUNE_CHECK(state.init());
    for (std::size_t at = 0; at < samples.size(); at += kChunkSamples)
        KESTRUNE_CHECK(state.run_frontend(samples.subspan(at, std::min(kChunkSamples, samples.size() - at))));
    KESTRUNE_CHECK(state.run_encoder());
    if (state.memory_frames() == 0) return std::vector<std::int64_t>{};
    KESTRUNE_CHECK(state.compute_cross_kv());
    return state.decode(moonshine_streaming_step_budget(samples.size(), config.max_seq_len));
}

std::string MoonshineStreamingEngine::tokens_to_text(std::span<const std::int64_t> ids) const {
    std::string bytes;
    for (std::int64_t id : ids) {
        if (static_cast<std::uint64_t>(id) >= tokens.size()) continue;
        const std::string& piece = tokens[static_cast<std::size_t>(id)];
        if (piece.empty()) continue;
        if (piece.size() >= 3 && piece.front() == '<' && piece.back() == '>') continue;
        bytes += piece;
    }
    return std::string(common::trim_ws(replace_word_marker(common::utf8_lossy(bytes))));
}

// ---- run step --------------------------------------------------------------------------------------

EngineResult<std::string> run_step(const MoonshineStreamingEngine& engine, const RunRequest& request) {
    auto ids = engine.transcribe(request.samples);
    if (!ids) return std::unexpected(ids.error());
    return engine.tokens_to_text(*ids);
}

} // namespace kestrune
