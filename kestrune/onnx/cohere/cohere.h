#pragma once
// The Cohere engine: an encoder that takes the waveform and returns the decoder's cross-attention
// keys and values, and a decoder run once per token with a fixed-size self-attention cache that it
// returns updated. Exports differ in file and decoder input names, so files are searched for and each
// decoder input is resolved among accepted names. Log target kestrune::onnx::cohere.
//
// Encoder: {first declared input, or "audio"} f32 [1, n] (the samples, read in place)
//          -> n_layer_cross_k, n_layer_cross_v (handed to every decoder run as they came)
// Decoder: tokens i64 [1, P] at step 0 (the prompt), [1, 1] after; self-attention key and value
//          caches f32 [8, 1, 8, 1024, 128] (zeros at step 0, then the previous run's
//          out_n_layer_self_k_cache / out_n_layer_self_v_cache, handed back as they came);
//          the cross-attention keys and values; offset i64 scalar (tokens fed before this run)
//          -> logits f32 [batch, positions, vocabulary] (exactly three dimensions), the two caches.
#include "kestrune/onnx/session.h"
#include "kestrune/onnx/transcript.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

struct CohereOptions {
    std::optional<std::size_t> max_tokens; // 512 when absent
    std::optional<std::string> language;
    bool translate = false; // not supported by the export: logged and ignored
};

class CohereEngine {
public:
    static constexpr std::size_t kContextLength = 1024;
    static constexpr std::size_t kDefaultMaxTokens = 512;

    OnnxSession encoder;
    OnnxSession decoder;
    std::vector<std::string> tokens; // by id, word markers already spaces
    std::string audio_input_name;
    std::vector<std::string> decoder_input_names;
    std::unordered_map<std::string, std::int64_t> token_to_id;
    std::int64_t eot_id = 3;

    // The decoder's input names by role, resolved once at load (resolve_input_name).
    struct DecoderNames {
        std::string tokens, self_k, self_v, cross_k, cross_v, offset;
        static DecoderNames resolve(const std::vector<std::string>& declared);
    };
    DecoderNames decoder_names;

    static EngineResult<CohereEngine> load(const std::filesystem::path& model_dir);
    EngineResult<EngineTranscript> transcribe(std::span<const float> samples, const CohereOptions& options) const;

    // The prompt language for a requested one: absent and "auto" give "en", "zh-Hans"/"zh-Hant" "zh",
    // and a code whose "<|{}|>" token the vocabulary lacks "en".
    std::string prompt_language(const std::optional<std::string>& language) const;
    // Drops unknown ids, blank texts, "<|...", "<unk>" and "<pad>"; joins byte tokens; trims; " '" -> "'".
    static std::string tokens_to_text(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens);
};

// The language the run step asks for: "auto" (or nothing) -> none, "zh-Hans"/"zh-Hant" -> "zh",
// any other code unchanged.
std::optional<std::string> cohere_language(std::string_view code);

// The first candidate that exists in the folder, then in its subfolder "onnx"; none: model not found
// naming `reported` in the folder.
EngineResult<std::filesystem::path> find_model_file(const std::filesystem::path& model_dir,
                                                    std::initializer_list<std::string_view> candidates,
                                                    std::string_view reported);

// `primary` when the decoder declares it, else the first of `others` it declares, else `primary`.
std::string resolve_input_name(const std::vector<std::string>& declared, std::string_view primary,
                               std::initializer_list<std::string_view> others);

// Removes and returns the output of that name; inference error "Missing expected output: {}".
EngineResult<Value> take_output(Outputs& outputs, std::string_view name);

// The ids of the texts the map knows; each unknown text is left out with a WARN record.
std::vector<std::int64_t> prompt_token_ids(std::span<const std::string> texts,
                                           const std::unordered_map<std::string, std::int64_t>& token_to_id);

} // namespace kestrune
