#pragma once
// The GigaAM engine: a CTC model in one file over 64-bin log-mel features.
//
//   model[.int8].onnx: features f32 [1, 64, T] (mel bin by frame), feature_lengths i64 [1] = T
//                      -> first output f32 [1, T', V] (log-probabilities)
//   vocab.txt:         "{text} {id}" lines; the blank is "<blk>", or the vocabulary size without one.
// Log target kestrune::onnx::gigaam.
#include "kestrune/features/fbank.h"
#include "kestrune/onnx/session.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

class GigaAmEngine {
public:
    OnnxSession session;
    std::vector<std::string> vocabulary; // U+2581 already a space
    features::FbankConfig fbank = features::FbankConfig::gigaam();
    std::int64_t blank_idx = 0;

    static EngineResult<GigaAmEngine> load(const std::filesystem::path& model_dir);

    // 16 kHz mono samples -> text. Fewer samples than one frame (320) give the empty text without a
    // model run.
    EngineResult<std::string> transcribe(std::span<const float> samples) const;
};

} // namespace kestrune
