#include "kestrune/onnx/canary/decoder.h"

#include "kestrune/onnx/canary/canary.h"

#include "kestrune/decode/greedy.h"
#include "kestrune/decode/subword_text.h"
#include "kestrune/onnx/decoder_io.h"

#include "common/log.h"
#include "common/unicode.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace kestrune {

std::string canary_tokens_to_text(std::span<const std::int64_t> ids, const CanaryVocab& vocab) {
    std::string text;
    for (std::int64_t id : ids) {
        auto it = vocab.id_to_token.find(id);
        if (it == vocab.id_to_token.end()) continue;
        if (it->second.size() >= 2 && it->second.starts_with("<|")) continue;
        text += replace_word_marker(it->second);
    }
    return std::string(common::trim_ws(text));
}

EngineResult<std::string> CanaryEngine::decode(const OnnxSession& decoder, const Value& encoder_embeddings,
                                               const Value& encoder_mask, std::span<const std::int64_t> prompt,
                                               const CanaryVocab& vocab, std::size_t max_length) {
    const ValueInfo* mems_info = decoder.find_input("decoder_mems");
    if (!mems_info) return std::unexpected(EngineError::inference("Decoder model missing 'decoder_mems' input"));
    if (!mems_info->is_tensor)
        return std::unexpected(
            EngineError::inference(fmt::format("decoder_mems input is not a tensor: {}", mems_info->type_text())));
    if (mems_info->shape.size() != 4)
        return std::unexpected(EngineError::inference(fmt::format("Expected 4D decoder_mems, got {}D", mems_info->shape.size())));
    const std::int64_t layers = mems_info->shape[0];
    const std::int64_t hidden = mems_info->shape[3];
    if (layers <= 0 || hidden <= 0)
        return std::unexpected(EngineError::inference(fmt::format(
            "decoder_mems has dynamic num_layers ({}) or hidden_dim ({}); expected fixed", layers, hidden)));
    common::log::debug(kLogTarget, "Decoder cache dimensions: num_layers={}, hidden_dim={}", layers, hidden);

    const std::array<std::int64_t, 4> empty_mems{layers, 1, 0, hidden};
    KESTRUNE_TRY(memory, inference_result(Value::zeros<float>(empty_mems)));
    const std::size_t steps = max_length > prompt.size() ? max_length - prompt.size() : 0;
    common::log::debug(kLogTarget, "Starting autoregressive decode with {} prompt tokens, max_steps={}", prompt.size(),
                       steps);

    std::vector<std::int64_t> tokens(prompt.begin(), prompt.end());
    KESTRUNE_TRY(prompt_ids, inference_result(Value::tensor<std::int64_t>(
                                 tokens, std::array<std::int64_t, 2>{1, static_cast<std::int64_t>(tokens.size())})));
    KESTRUNE_TRY(last_id, inference_result(Value::tensor<std::int64_t>({0}, {1, 1})));
    decode::GreedyDecoder greedy(vocab.eot_id);
    for (std::size_t step = 0; step < steps; ++step) {
        const Value* ids = &prompt_ids;
        if (step > 0) {
            if (tokens.empty()) return std::unexpected(EngineError::inference("Token list is empty"));
            (*last_id.mutable_data<std::int64_t>())[0] = tokens.back();
            ids = &last_id;
        }
        KESTRUNE_TRY(out, inference_result(decoder.run({{"input_ids", ids},
                                                        {"encoder_embeddings", &encoder_embeddings},
                                                        {"encoder_mask", &encoder_mask},
                                                        {"decoder_mems", &memory}})));
        Value* logits = out.find("logits");
        if (!logits) return std::unexpected(EngineError::inference("Failed to extract logits: missing output \"logits\""));
        if (auto read = logits->read<float>(); !read)
            return std::unexpected(EngineError::inference(fmt::format("Failed to extract logits: {}", read.error().message)));
        KESTRUNE_TRY(scores, last_position_scores(*logits));
        auto choice = greedy.step(scores);
        if (!choice.is_emit()) {
            common::log::debug(kLogTarget, "Decode stopped at step {}", step);
            break;
        }
        common::log::debug(kLogTarget, "Step {}: predicted token ID {}", step, choice.token);
        tokens.push_back(choice.token);
        auto next = out.take("decoder_hidden_states");
        if (!next) return std::unexpected(EngineError::inference("Missing decoder_hidden_states output"));
        memory = std::move(*next); // handed back to the next step as it came
    }
    return canary_tokens_to_text(tokens, vocab);
}

} // namespace kestrune
