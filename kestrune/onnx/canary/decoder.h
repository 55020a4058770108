#pragma once
// The Canary decoder loop. Log target kestrune::onnx::canary::decoder.
//
// Decoder, per step: input_ids i64 [1, P] at step 0 (the prompt), [1, 1] after (the last token);
// encoder_embeddings and encoder_mask (the encoder's outputs, the same values every step);
// decoder_mems f32 [L, 1, positions, H] (zero positions at step 0, then the previous step's
// decoder_hidden_states, handed back as it came) -> logits f32 [batch, positions, vocabulary],
// decoder_hidden_states.
#include "kestrune/onnx/canary/vocab.h"
#include "kestrune/onnx/session.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrune {

// The text of a Canary token list: "<|...|>" tokens and unknown ids left out, word markers as
// spaces, trimmed; "<unk>" and byte tokens stay as written.
std::string canary_tokens_to_text(std::span<const std::int64_t> ids, const CanaryVocab& vocab);

} // namespace kestrune
