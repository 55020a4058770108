#pragma once
// The Canary engine: a preprocessor that computes the model's own features from the waveform
// ("nemo128.onnx"), an audio encoder ("encoder-model[.int8].onnx") and a decoder run once per token
// ("decoder-model[.int8].onnx") with a growing memory of its hidden states, steered by a prompt of
// special tokens. Log target kestrune::onnx::canary.
//
// Preprocessor: waveforms f32 [1, n] (the samples, read in place), waveforms_lens i64 [1] = n
//               -> features, features_lens (passed to the encoder as they came)
// Encoder:      audio_signal = features, length = features_lens
//               -> encoder_embeddings, encoder_mask (passed to every decoder step as they came)
// Decoder:      see canary/decoder.h.
#include "kestrune/onnx/canary/vocab.h"
#include "kestrune/onnx/session.h"
#include "kestrune/onnx/transcript.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

// V2 when the vocabulary has at least 10,000 entries: it asks for inverse text normalisation.
enum class CanaryVariant { Flash, V2 };
std::string_view canary_variant_name(CanaryVariant v); // "Flash", "V2"

class CanaryEngine {
public:
    static constexpr std::size_t kMaxLength = 1024; // tokens, counting the prompt

    OnnxSession preprocessor;
    OnnxSession encoder;
    OnnxSession decoder;
    CanaryVocab vocab;
    CanaryVariant variant = CanaryVariant::Flash;

    static EngineResult<CanaryEngine> load(const std::filesystem::path& model_dir);

    // language: absent or "auto" transcribes English; translate asks for English output.
    EngineResult<EngineTranscript> transcribe(std::span<const float> samples, std::optional<std::string_view> language,
                                              bool translate) const;

    // The 9 prompt ids: start of context, start of transcript, undefined emotion, the source and
    // target language tokens "<|{code}|>", "<|pnc|>"/"<|nopnc|>", "<|itn|>"/"<|noitn|>", no
    // timestamps, no diarization. A text the vocabulary lacks: config error "Prompt token not found
    // in vocabulary: {}". (Defined in canary/vocab.cpp.)
    static EngineResult<std::vector<std::int64_t>> build_prompt(const std::unordered_map<std::string, std::int64_t>& token_to_id,
                                                                std::string_view source_language,
                                                                std::string_view target_language, bool punctuation,
                                                                bool inverse_text_normalization);

    // Runs the decoder from the prompt for at most max_length - prompt length steps and returns the
    // text of the whole token list, prompt included (canary_tokens_to_text). (Defined in
    // canary/decoder.cpp; see there for the decoder's inputs and outputs.)
    static EngineResult<std::string> decode(const OnnxSession& decoder, const Value& encoder_embeddings,
                                            const Value& encoder_mask, std::span<const std::int64_t> prompt,
                                            const CanaryVocab& vocab, std::size_t max_length);

    // The source and target language codes for a call.
    static std::pair<std::string, std::string> languages(std::optional<std::string_view> language, bool translate);
};

} // namespace kestrune
