#pragma once
// The "asset" scheme, through which pages play recordings: asset://localhost/<percent-encoded
// absolute path>. It serves only regular ".wav" files directly inside one folder (the recordings
// folder), judged after every link on the way is resolved; any other request is answered as not
// found. A byte range is answered with 206 and Content-Range, so that a player can seek.
// The program's own pages may read the answers with fetch (cross-origin, so the answers carry the
// CORS headers for the pages' origin and a preflight is answered): WebKitGTK's media player plays
// no custom scheme, so there a page fetches the recording and plays it from a blob address.
#include "common/files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::shell {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// The address under which a page reaches a local file: the origin, "/" and the whole path
// percent-encoded (every byte but letters, digits and "-._~").
std::string asset_url(const std::filesystem::path& file);

// The file a request names when the scheme may serve it: the resolved path of a regular ".wav"
// file whose folder is the resolved `folder`; none for anything else.
std::optional<std::filesystem::path> resolve_asset_file(std::string_view uri, const std::filesystem::path& folder);

// The part of a file of `size` bytes that a Range header value asks for. Whole: no header, a
// header this server does not honour (another unit, several ranges, bad syntax); Partial: one
// satisfiable range, clipped to the file (also when it covers all of it: players take a 206 as the
// sign that they can seek); Unsatisfiable: a range that starts past the end.
struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
ByteRange choose_byte_range(std::string_view range_header, std::uint64_t size);

// The answer to one request: status 200, 206, 404 or 416, the response headers, and for 200/206
// the open file with the part of it that forms the body.
struct AssetReply {
    int status = 404; // also 204: a preflight
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<common::RegularFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Answers a request of the scheme: `method` ("OPTIONS" is a CORS preflight, answered 204; any
// other is read as GET), `uri` as the page asked for it, `range_header` the value of its Range
// header ("" when it has none), `folder` the folder served (none: nothing is).
AssetReply answer_asset_request(std::string_view method, std::string_view uri, std::string_view range_header,
                                const std::optional<std::filesystem::path>& folder);

} // namespace corvane::shell
