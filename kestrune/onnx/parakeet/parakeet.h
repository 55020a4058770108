#pragma once
// The Parakeet engine: a transducer exported as three networks and a token table in one folder.
//
//   nemo128.onnx (preprocessor):  waveforms f32 [B, N], waveforms_lens i64 [B]
//                                 -> features f32 (any shape), features_lens i64
//   encoder-model[.int8].onnx:     audio_signal = features, length = features_lens
//                                 -> outputs f32 [B, D, T], encoded_lengths i64 [B]
//   decoder_joint-model[.int8].onnx, one run per step:
//                                 encoder_outputs f32 [1, D, 1] (one frame), targets i32 [1, 1]
//                                 (previous token, <blk> at first), target_length i32 [1] = 1,
//                                 input_states_1/2 f32 [d0, 1, d2] (sizes from the declared shapes)
//                                 -> outputs f32 [1, ...] (scores; only the first vocab_size count),
//                                    output_states_1/2 f32 (3-d, the next states)
//   vocab.txt:                     "{text} {id}" lines with a "<blk>" token.
//
// Greedy decoding: the blank ends a frame and discards the new states; at most 10 tokens per frame;
// the states advance only when a token is emitted. Log target kestrune::onnx::parakeet.
#include "kestrune/onnx/session.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class ParakeetEngine {
public:
    static constexpr std::size_t kMaxTokensPerFrame = 10;

    OnnxSession encoder;
    OnnxSession decoder_joint;
    OnnxSession preprocessor;
    std::vector<std::string> vocab; // U+2581 already a space
    std::size_t vocab_size = 0;
    std::uint32_t blank_idx = 0;

    static EngineResult<ParakeetEngine> load(const std::filesystem::path& model_dir);
    // The same with sessions of the given options in place of the engines' own (benchmarks compare them).
    static EngineResult<ParakeetEngine> load(const std::filesystem::path& model_dir, const SessionSetup& setup);

    // waveforms: [batch, samples] row-major 16 kHz samples; waveforms_lens: [batch] sample counts.
    // One text per batch item (items paired with the encoder's lengths, up to the shorter list).
    EngineResult<std::vector<std::string>> transcribe(std::span<const float> waveforms, std::size_t batch,
                                                      std::span<const std::int64_t> waveforms_lens) const;
};

// The spacing clean-up of the joined token texts: "\A\s|\s\B|(\s)\b" (Unicode white space and word
// boundaries), a match of the third alternative becoming one space and the others nothing.
std::string clean_spacing(std::string_view text);

} // namespace kestrune
