// The "scripted" architecture: a model whose GGUF metadata says what every call answers. It runs
// no speech recognition; it lets the program's native path (batch runs, live streams, partial
// results and every failure) be driven end to end and checked by anyone.
//
// Metadata keys (all optional except general.architecture = "scripted"):
//   general.name                        string    the model's name in log lines
//   scripted.reported_arch              string    what transcribe_model_arch_string answers ("scripted")
//   scripted.variant                    string    what transcribe_model_variant_string answers ("")
//   scripted.languages                  [string]  language codes; a run asking for another fails (10)
//   scripted.tasks                      [string]  ("transcribe", plus "translate" when it translates)
//   scripted.supports_language_detect   bool
//   scripted.supports_translate         bool      translation into "en"
//   scripted.supports_streaming         bool
//   scripted.features                   [u32]     transcribe_model_supports answers true for these
//   scripted.run_extensions             [string]  extension tags accepted by runs ("WHSP")
//   scripted.stream_extensions          [string]  extension tags accepted by streams ("PKBS", ...)
//   scripted.max_samples                u64       longer input fails (17); 0 = no limit
//   scripted.load_status                u32       status of every load of the file
//   scripted.session_status             u32       status of every session creation
//   scripted.runs                       [[string]] or [string]: run n gives entry n (the last entry
//                                                  once they run out); an entry is the run's segments
//   scripted.run_statuses               [u32]     status of run n (0 once they run out); runs that
//                                                  answer 13 or 18 leave their text as partial result
//   scripted.detected_language          string    reported when a run names no language
//   scripted.timestamp_kind             u32       (1: segment timestamps)
//   scripted.stream_committed           [string]  committed text after feed n (the last once they run out)
//   scripted.stream_tentative           [string]  tentative text after feed n
//   scripted.stream_final               string    committed text after finalize (committed + tentative)
//   scripted.stream_begin_status        u32
//   scripted.stream_feed_statuses       [u32]     status of feed n
//   scripted.stream_finalize_status     u32
#pragma once

#include "gguf.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace transcribe_impl {

struct Script {
    std::string name;
    std::string reported_arch = "scripted";
    std::string variant;
    std::vector<std::string> languages;
    std::vector<std::string> tasks;
    bool language_detect = false;
    bool translate = false;
    bool streaming = false;
    uint32_t features = 0; // bit n: feature n
    std::vector<uint32_t> run_extensions;
    std::vector<uint32_t> stream_extensions;
    uint64_t max_samples = 0;
    uint32_t load_status = 0;
    uint32_t session_status = 0;
    std::vector<std::vector<std::string>> runs;
    std::vector<uint32_t> run_statuses;
    std::string detected_language;
    uint32_t timestamp_kind = 1;
    std::vector<std::string> stream_committed;
    std::vector<std::string> stream_tentative;
    std::optional<std::string> stream_final;
    uint32_t stream_begin_status = 0;
    std::vector<uint32_t> stream_feed_statuses;
    uint32_t stream_finalize_status = 0;
};

// Reads the script from a file whose architecture is "scripted". Errors name the offending key.
std::optional<Script> parse_script(const GgufFile& file, std::string& error);

// Four-character tag text ("PKBS") as the 32-bit value of the interface.
std::optional<uint32_t> tag_from_text(const std::string& text);
std::string tag_to_text(uint32_t tag);

// What a run was asked for, read from the run parameters.
struct RunRequest {
    bool translate = false;
    bool timestamps = true;
    bool word_details = false;
    bool token_details = false;
    std::optional<std::string> language;
    std::optional<std::string> target_language;
    bool single_segment = false;
    int32_t max_words = -1;
    std::optional<std::string> initial_prompt;
};

struct TimeSpan {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
};

struct SegmentOut {
    std::string text;
    TimeSpan span;
    int32_t first_token = 0;
    int32_t n_tokens = 0;
};

struct WordOut {
    std::string text;
    TimeSpan span;
    int64_t segment = 0;
};

struct TokenOut {
    std::string text;
    uint32_t id = 0;
    TimeSpan span;
    int64_t word = 0;
};

struct RunOutput {
    std::string text;
    std::vector<SegmentOut> segments;
    std::vector<WordOut> words;
    std::vector<TokenOut> tokens;
    std::string detected_language;
    uint32_t timestamp_kind = 0;
    float total_ms = 0;
};

// Checks a request against the model (language, translation); 0 or a status with `detail` set.
uint32_t check_request(const Script& script, const RunRequest& request, std::string& detail);

// Builds the output of a run of `n_samples` samples from the run's scripted segments.
// Sets `truncated` when max_words cut the text.
RunOutput scripted_output(const Script& script, const std::vector<std::string>& segments, const RunRequest& request,
                          int64_t n_samples, bool& truncated);

} // namespace transcribe_impl
