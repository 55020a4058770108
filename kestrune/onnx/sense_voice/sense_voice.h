#pragma once
// The SenseVoice engine: one CTC model over stacked log-mel features, with its tunables in the
// model's metadata. Log target kestrune::onnx::sense_voice.
//
// Ordinary models (inputs by position):
//   0: features f32 [1, T_lfr, m*80]   1: T_lfr i32 [1]   2: language id i32 [1]   3: ITN id i32 [1]
//   -> first output f32 [1, T', V]; the first 4 decoded tokens are prompt tokens and are dropped.
// "Nano" models (metadata comment contains "Nano"): input 0 only; base64 vocabulary; no CMVN; every
// decoded token is text.
// Folder: model.int8.onnx (else model.onnx) and tokens.txt ("{text} {id}").
#include "kestrune/decode/tokens.h"
#include "kestrune/onnx/session.h"
#include "kestrune/onnx/transcript.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class SenseVoiceEngine {
public:
    // Sizes of the stacking window accepted from metadata.
    static constexpr std::int32_t kMaxLfr = 32;

    OnnxSession session;
    std::vector<std::string> input_names;
    std::int32_t vocab_size = 0;
    std::int32_t blank_id = 0;
    std::int32_t lfr_window_size = 7;
    std::int32_t lfr_window_shift = 6;
    bool normalize_samples = false;
    bool is_nano = false;
    std::int32_t with_itn = 14;
    std::int32_t without_itn = 15;
    std::vector<std::pair<std::string, std::int32_t>> language_ids; // name -> id, in key order
    std::vector<float> neg_mean;
    std::vector<float> inv_stddev;
    decode::TokenMap vocabulary;

    static EngineResult<SenseVoiceEngine> load(const std::filesystem::path& model_dir);

    // language: "" (id 0) or a name of language_ids ("auto", "zh", "en", "ja", "ko", "yue").
    EngineResult<EngineTranscript> transcribe(std::span<const float> samples, std::string_view language, bool use_itn) const;
};

} // namespace kestrune
