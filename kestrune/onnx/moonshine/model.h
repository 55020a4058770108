#pragma once
// The Moonshine engine: an audio encoder ("encoder_model.onnx") and a merged decoder
// ("decoder_model_merged.onnx") that carries its own key/value cache and switches between its
// first-step branch and its cached branch through "use_cache_branch".
//
// Encoder:  input_values f32 [1, n] (the samples), attention_mask i64 [1, n] of ones (only when the
//           model declares it) -> last_hidden_state f32 (any shape, fed to the decoder unchanged).
// Decoder, per step: input_ids i64 [1, 1] (the current token), encoder_hidden_states (the encoder's
//           output, the same value every step), use_cache_branch bool [1] (false at step 0 only),
//           encoder_attention_mask i64 [1, n] of ones (only when declared), then
//           past_key_values.{layer}.{decoder|encoder}.{key|value} f32 for every layer
//           -> logits f32 [batch, positions, vocabulary], present.{layer}.{kind}.{part}.
// The cache starts as zero-element placeholders (0, 8, 1, head size). After each step the present
// outputs of the decoder half replace their entries; the encoder half is taken from step 0 only.
// Outputs are handed back to the next run as they are, without copying.
#include "kestrune/onnx/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune {

// The kind of Moonshine model, 0 to 8. It fixes the decoder cache (variant 7 and above: 8 layers of
// head size 52; below: 6 layers of head size 36; always 8 heads) and the tokens allowed per second.
using MoonshineVariant = std::uint8_t;

struct MoonshineShape {
    std::size_t layers;
    std::int64_t heads;
    std::int64_t head_size;
    float tokens_per_second;
};
MoonshineShape moonshine_shape(MoonshineVariant variant);

// ceil(tokens per second × n / 16000) in f32, saturated to the unsigned range (NaN or negative: 0).
std::size_t moonshine_max_length(std::size_t sample_count, MoonshineVariant variant);

// The longest audio one call accepts: 64 s at 16 kHz (generate_tokens refuses anything longer).
inline constexpr std::size_t kMoonshineMaxSamples = 64 * 16000;

class MoonshineEngine {
public:
    static constexpr std::size_t kMaxSamples = kMoonshineMaxSamples;

    OnnxSession encoder;
    OnnxSession decoder;
    std::vector<std::uint32_t> special_ids; // ids of the special added tokens, in file order
    std::unordered_map<std::uint32_t, std::string> vocab;
    std::vector<std::string> encoder_input_names;
    std::vector<std::string> decoder_input_names;
    MoonshineVariant variant = 7;

    // Loads a model folder (encoder_model.onnx, decoder_model_merged.onnx, tokenizer.json).
    static EngineResult<MoonshineEngine> load(const std::filesystem::path& model_dir);

    // Samples: 16 kHz mono. The text, or the first error.
    EngineResult<std::string> transcribe(std::span<const float> samples) const;
    // The token ids, starting with the start token 1; at most max_length tokens after it, never
    // the end-of-sequence token. Refuses audio outside 0.1 s to 64 s.
    EngineResult<std::vector<std::int64_t>> generate_tokens(std::span<const float> samples, std::size_t max_length) const;
    // The text of a token list (special and unknown ids dropped, byte tokens joined, one leading
    // space removed).
    std::string decode_tokens(std::span<const std::int64_t> ids) const;

    // Names and output positions of the decoder's cache, worked out once per loaded decoder.
    struct DecoderPlan;
    std::shared_ptr<const DecoderPlan> plan;
};

} // namespace kestrune
