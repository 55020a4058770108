#pragma once
// Resuming a download from the bytes already on disk: only an answer that continues exactly there
// is appended; anything else starts the file again.
#include "common/http.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// "bytes <first>-<last>/<total>" ("*" for an unknown total).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// A 206 whose range starts at `offset` and runs to the end of the file; when `expected_total` is
// known, the range's total must equal it.
bool continues_at(const common::http::Response& answer, std::uint64_t offset, std::optional<std::uint64_t> expected_total);

// The file's length that a 416 answer gives ("Content-Range: bytes */<total>"); none without one.
std::optional<std::uint64_t> unsatisfied_range_total(const common::http::Response& answer);

// The whole file's length from an answer to a request from `offset`: offset + Content-Length, else
// the total of a 206's Content-Range; none when the answer tells neither.
std::optional<std::uint64_t> whole_length(const common::http::Response& answer, std::uint64_t offset);

} // namespace corvane
