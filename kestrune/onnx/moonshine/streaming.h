#pragma once
// The Moonshine streaming engine: five component models built for incremental audio, run here in
// one batch pass over a whole recording.
//
// Component    inputs (in this order)                                   outputs read
// frontend     audio_chunk f32 [1, n ≤ 1280], sample_buffer f32 [1, 79],   features f32 [1, frames, width],
//              sample_len i64 [1], conv1_buffer f32 [1, d_model_frontend, 4], sample_buffer_out, sample_len_out,
//              conv2_buffer f32 [1, c1, 4], frame_count i64 [1]           conv1_buffer_out, conv2_buffer_out,
//                                                                         frame_count_out
// encoder      features f32 [1, window, encoder_dim]                      encoded f32 (dimension 1 = frames)
// adapter      encoded f32 [1, new, encoder_dim], pos_offset i64 [1]       memory f32
// cross_kv     memory f32 [1, memory_frames, decoder_dim]                  k_cross, v_cross (dimension 3 = cross_len)
// decoder_kv   token i64 [1, 1], k_self, v_self f32 [depth, 1, nheads,     out_k_self, out_v_self (dimension 3 =
//              self_len, head_dim], out_k_cross, out_v_cross               new self_len), logits f32
//
// The frontend's carried buffers and counters, the cross-attention keys and values and the
// self-attention cache are handed from one run to the next as the values the runs returned, without
// copying, whenever they come back in the shape the next run takes; otherwise their leading values
// are copied into that shape. Every output is checked for rank and size before it is read.
#include "kestrune/onnx/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The sizes and ids of streaming_config.json.
struct StreamingConfig {
    std::uint64_t max_seq_len = 448;
    std::uint64_t encoder_dim = 0;
    std::uint64_t decoder_dim = 0;
    std::uint64_t depth = 0;
    std::uint64_t nheads = 0;
    std::uint64_t head_dim = 0;
    std::uint64_t vocab_size = 0;
    std::uint64_t bos_id = 0;
    std::uint64_t eos_id = 0;
    std::uint64_t frame_len = 0;
    std::uint64_t total_lookahead = 0;
    std::uint64_t d_model_frontend = 0;
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
};
using MoonshineStreamingConfig = StreamingConfig;

// Reads the text of streaming_config.json: each key counts when it holds an integer without fraction
// or exponent from 0 to 2^63 - 1 (anything else, a negative value included, counts as absent); a
// max_seq_len of 0 becomes 448. Then refuses a zero depth, decoder_dim or vocab_size, and sizes
// beyond what any model needs (config errors).
EngineResult<StreamingConfig> parse_streaming_config(std::string_view json_text);

// The token table of tokenizer.bin: length-prefixed byte strings, the index being the id. A record
// that runs past the end ends the table.
std::vector<std::string> parse_streaming_tokenizer(std::string_view bytes);

// The decoder's step budget: min(max_seq_len, ceil(n / 16000 × 6.5) in f32, saturating).
std::size_t moonshine_streaming_step_budget(std::size_t sample_count, std::uint64_t max_seq_len);

class MoonshineStreamingEngine {
public:
    OnnxSession frontend;
    OnnxSession encoder;
    OnnxSession adapter;
    OnnxSession cross_kv;
    OnnxSession decoder_kv;
    std::vector<std::string> tokens; // raw bytes, indexed by id
    StreamingConfig config;

    static EngineResult<MoonshineStreamingEngine> load(const std::filesystem::path& model_dir);

    // The token ids of a whole recording (16 kHz mono): neither bos_id nor eos_id among them.
    EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples) const;
    // The text of token ids: special pieces (<...> of 3 bytes or more) and unknown ids skipped,
    // bytes decoded as UTF-8, word markers as spaces, trimmed.
    std::string tokens_to_text(std::span<const std::int64_t> ids) const;
};

// One component: "{name}.ort" when it exists, else "{name}.onnx"; neither: model not found naming
// the .ort path.
EngineResult<OnnxSession> load_streaming_component(const std::filesystem::path& model_dir, std::string_view name);
EngineResult<std::vector<std::string>> read_streaming_tokenizer(const std::filesystem::path& model_dir);

} // namespace kestrune
