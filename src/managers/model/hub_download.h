#pragma once
// The model hub client: one file of a hub repository into the shared hub cache, fetched as ranges
// of 10,000,000 bytes, up to 8 at once in one libcurl multi loop on the calling thread, each
// written at its offset into "blobs/<etag>.sync.part". The part file ends in an 8-byte trailer, the
// committed offset (little-endian): every byte before it is written and synced, so a later
// download resumes there. A blob's lock file keeps two downloads of one blob apart, also across
// programs sharing the cache.
//
// Cache layout (root = $HF_HOME/hub or ~/.cache/huggingface/hub; one folder per repository,
// "models--" + the repository id with "/" turned into "--"):
//   blobs/<etag>            the file, appearing by one rename once complete and synced
//   blobs/<etag>.lock       locked while a download of the blob runs; never deleted
//   blobs/<etag>.sync.part  the part file
//   snapshots/<commit>/<file name>   a relative link to the blob (the blob itself when no link can be made)
//   refs/<revision>         the commit id of the revision
#include "common/cancel.h"
#include "common/clock.h"
#include "common/file_layer.h"
#include "common/http.h"
#include "common/result.h"
#include "managers/model/download_room.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Checks of the values that name paths, made before anything is requested or written.
// A revision or file name: "/"-separated parts, each non-empty, not "." or "..", without NUL or "\".
bool is_safe_relative_path(std::string_view value);
// A commit id: 40 or 64 lower-case hexadecimal digits.
bool is_commit_id(std::string_view value);
// An entity tag (quotes removed): 1 to 128 of [A-Za-z0-9._-], not "." or "..".
bool is_safe_etag(std::string_view value);

// The payload of "model-download-progress": {"model_id", "downloaded", "total", "percentage"};
// the percentage is downloaded / total * 100 (0 when total is 0) unless given.
nlohmann::ordered_json download_progress_json(std::string_view model_id, std::uint64_t downloaded, std::uint64_t total,
                                              std::optional<double> percentage = std::nullopt);

// The repository id, revision and file name of a request all pass is_safe_relative_path; the error
// is the hub client's request error.
common::Status check_hub_request(std::string_view repo_id, std::string_view revision, std::string_view file_name);

// "model-download-progress" of one hub download: `on_start` once, `on_bytes` for resumed bytes and
// each received piece (at most one event per 100 ms, and whenever the count reaches the size),
// `on_finish` once at the end. Events are sent outside the lock.
class HubProgressReporter {
public:
    using Emit = std::function<void(const nlohmann::ordered_json&)>;
    HubProgressReporter(std::string model_id, std::shared_ptr<const common::Clock> clock, Emit emit);

    void on_start(std::uint64_t size, std::string_view file_name);
    void on_bytes(std::uint64_t n);
    void on_finish();

private:
    void emit_progress(std::uint64_t downloaded, std::uint64_t total) const;

    std::string model_id_;
    std::shared_ptr<const common::Clock> clock_;
    Emit emit_;
    std::mutex mu_;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    common::Clock::Instant last_emission_;
};

struct HubClient {
    std::string endpoint; // scheme and host, no trailing "/"
    std::filesystem::path cache_dir;
    std::optional<std::string> token; // sent only to the endpoint's own origin
    common::http::ClientOptions http;
    std::shared_ptr<const common::Clock> clock; // the lock's retry delays
    std::shared_ptr<common::FileLayer> files;
    std::size_t max_in_flight = 8;
    std::uint64_t range_size = 10'000'000;
    int lock_tries = 6;
    std::chrono::milliseconds lock_retry_delay{1000};
};

// The client for `endpoint` over the cache folder (none: "Cache directory cannot be found"). The
// token is the trimmed content of the file "token" beside the cache folder, when there is one.
common::Result<HubClient> build_hub_client(std::string endpoint, const std::optional<std::filesystem::path>& cache_dir,
                                           common::http::ClientOptions http, std::shared_ptr<const common::Clock> clock,
                                           std::shared_ptr<common::FileLayer> files);

struct HubError {
    bool cancelled = false;
    std::string message;       // "Download cancelled" when cancelled
    bool out_of_space = false; // a file operation found no room
};

// Downloads `file_name` of `repo_id` at `revision` into the cache; answers the snapshot entry. The
// size the hub announces must pass `room` before the part file is made or grown; a write that finds
// no room removes the part file and fails with the room the file needs.
std::expected<std::filesystem::path, HubError> hub_download_file(const HubClient& client, std::string_view repo_id,
                                                                 std::string_view revision, std::string_view file_name,
                                                                 const DownloadRoom& room, HubProgressReporter& progress,
                                                                 const common::CancellationToken& token);

} // namespace corvane
