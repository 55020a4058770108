#pragma once
// The Canary vocabulary ("vocab.txt": one "{token} {id}" per line, the token possibly holding spaces)
// and the prompt of special tokens that steers the decoder. Log target
// kestrune::onnx::canary::vocab.
#include "kestrune/onnx/engine_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

struct CanaryVocab {
    std::unordered_map<std::string, std::int64_t> token_to_id;
    std::unordered_map<std::int64_t, std::string> id_to_token;
    std::int64_t eot_id = 0; // "<|endoftext|>"
    std::size_t size = 0;    // entries of token_to_id

    // Strict reader: a line without a space, an id that is not a signed 64-bit number or whose
    // magnitude is above the token-id limit, or a file without "<|endoftext|>" fails (config kind).
    static EngineResult<CanaryVocab> load(const std::filesystem::path& path);
};

} // namespace kestrune
