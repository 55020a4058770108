#include "managers/model/hub_download.h"

#include "common/files.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "managers/model/discovery.h"
#include "managers/model/download_settings.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <future>
#include <fcntl.h>
#include <list>
#include <queue>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace http = common::http;

namespace corvane {

namespace {

template <class T>
using HubResult = std::expected<T, HubError>;

std::unexpected<HubError> request_error(std::string text) { return std::unexpected(HubError{false, "request error: " + text}); }
std::unexpected<HubError> io_error(std::string text) {
    const bool no_room = common::is_out_of_space(text);
    return std::unexpected(HubError{false, "I/O error " + text, no_room});
}
std::unexpected<HubError> hub_error(std::string text) { return std::unexpected(HubError{false, std::move(text)}); }
std::unexpected<HubError> cancelled() { return std::unexpected(HubError{true, "Download cancelled"}); }

constexpr std::uint64_t kTrailerBytes = 8;
constexpr int kMaxRedirects = 10;
constexpr std::chrono::milliseconds kLoopTick{50};

bool is_redirect_status(long status) { return status >= 300 && status <= 399; }
bool is_error_status(long status) { return status >= 400 && status <= 599; }

// Visible ASCII and tabs: what the hub's headers may hold before they name anything.
bool is_header_text(std::string_view v) {
    return std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string encode_revision(std::string_view revision) {
    std::string out;
    for (char c : revision) {
        if (c == '/') out += "%2F";
        else out += c;
    }
    return out;
}

// "bytes=0-0" and friends; the token goes only to the endpoint's own origin.
http::Request hub_request(const HubClient& client, const std::string& url, std::uint64_t first, std::uint64_t last) {
    http::Request q;
    q.url = url;
    q.range = http::ByteRange{first, last};
    if (client.token && http::same_origin(url, client.endpoint))
        q.headers.emplace_back("Authorization", fmt::format("Bearer {}", *client.token));
    return q;
}

// Follows https redirects, 10 at most.
http::ClientOptions following_options(const HubClient& client) {
    http::ClientOptions o = client.http;
    o.redirect_policy = [](std::string_view target, std::span<const std::string> requested) -> common::Status {
        if (requested.size() > kMaxRedirects) return common::err("too many redirects");
        if (!target.starts_with("https://")) return common::err("not an https address");
        return {};
    };
    return o;
}

HubResult<std::string> header_value(const http::Response& answer, std::string_view name) {
    auto v = answer.header(name);
    if (!v) return hub_error(fmt::format("Header {} is missing", name));
    if (!is_header_text(*v)) return hub_error("header value is not a string");
    return *v;
}

struct Probe {
    std::string commit;
    std::string etag;
    std::uint64_t size = 0;
};

// GET "bytes=0-0", following redirects that keep scheme, host and port; answers the last answer.
HubResult<std::pair<std::string, http::Response>> probe_same_origin(const HubClient& client, std::string url) {
    http::ClientOptions plain = client.http;
    plain.redirect_policy = nullptr;
    for (int hop = 0;; ++hop) {
        auto r = http::fetch(plain, hub_request(client, url, 0, 0));
        if (!r) return request_error(r.error().message);
        const auto& answer = r->response;
        if (is_error_status(answer.status))
            return request_error(fmt::format("HTTP status {} for {}", http::status_line(answer.status), url));
        if (!is_redirect_status(answer.status)) return std::pair{url, answer};
        auto location = answer.header("Location");
        if (!location) return std::pair{url, answer};
        auto target = http::resolve_url(url, *location);
        if (!target) return request_error(fmt::format("redirect to an invalid address from {}", url));
        if (!http::same_origin(*target, url)) return std::pair{url, answer};
        if (hop == kMaxRedirects) return request_error("too many redirects");
        url = *target;
    }
}

// The size from an answer's Content-Range ("bytes 0-0/<size>").
HubResult<std::uint64_t> size_of(const http::Response& answer) {
    auto range = header_value(answer, "content-range");
    if (!range) return std::unexpected(range.error());
    auto slash = range->rfind('/');
    if (slash == std::string::npos) return hub_error("Header content-range is invalid");
    std::string_view text = std::string_view(*range).substr(slash + 1);
    std::uint64_t size = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return hub_error("Cannot parse int");
    if (size > static_cast<std::uint64_t>(LLONG_MAX) - kTrailerBytes) return hub_error("Header content-range is invalid");
    return size;
}

HubResult<Probe> probe(const HubClient& client, const std::string& url) {
    auto first = probe_same_origin(client, url);
    if (!first) return std::unexpected(first.error());
    const auto& [at, answer] = *first;
    Probe p;
    auto etag = answer.header("x-linked-etag") ? header_value(answer, "x-linked-etag") : header_value(answer, "etag");
    if (!etag) return std::unexpected(etag.error());
    std::erase(*etag, '"');
    auto commit = header_value(answer, "x-repo-commit");
    if (!commit) return std::unexpected(commit.error());
    if (!is_safe_etag(*etag)) return request_error("the hub answered an entity tag that is not a file name");
    if (!is_commit_id(*commit)) return request_error("the hub answered a commit id that is not one");
    p.etag = std::move(*etag);
    p.commit = std::move(*commit);

    const http::Response* sized = &answer;
    http::Response second;
    if (is_redirect_status(answer.status)) {
        auto location = header_value(answer, "Location");
        if (!location) return request_error(fmt::format("redirect without an address from {}", at));
        auto target = http::resolve_url(at, *location);
        if (!target) return request_error(fmt::format("redirect to an invalid address from {}", at));
        auto r = http::fetch(following_options(client), hub_request(client, *target, 0, 0));
        if (!r) return request_error(r.error().message);
        if (is_error_status(r->response.status))
            return request_error(fmt::format("HTTP status {} for {}", http::status_line(r->response.status), *target));
        second = std::move(r->response);
        sized = &second;
    }
    auto size = size_of(*sized);
    if (!size) return std::unexpected(size.error());
    p.size = *size;
    return p;
}

// An exclusive lock on the blob's lock file, released when the holder goes away.
class BlobLock {
public:
    explicit BlobLock(int fd) : fd_(fd) {}
    ~BlobLock() { release(); }
    BlobLock(BlobLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    BlobLock(const BlobLock&) = delete;
    BlobLock& operator=(const BlobLock&) = delete;
    BlobLock& operator=(BlobLock&&) = delete;
    void release() {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

HubResult<BlobLock> lock_blob(const HubClient& client, const fs::path& lock_path) {
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return io_error(std::strerror(errno));
    BlobLock lock(fd);
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) return io_error(std::strerror(errno));
        if (attempt >= client.lock_tries) return hub_error(fmt::format("Lock acquisition failed: {}", lock_path.string()));
        client.clock->sleep_for(client.lock_retry_delay);
    }
}

// The part file, and the committed offset found in it (0 unless its length is exactly size + 8 and
// its trailer is within the size).
struct PartFile {
    common::LayerFd fd; // open for writing once found or made
    std::uint64_t committed = 0;
    bool sized = false; // its length is size + 8 already
};

// The part file as an earlier download left it, if any; nothing is written.
HubResult<PartFile> find_part_file(common::FileLayer& files, const fs::path& path, std::uint64_t size) {
    PartFile part;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return part;
    auto existing = common::open_file(files, path, O_RDWR | O_NOFOLLOW);
    if (!existing) return io_error(existing.error());
    part.fd = std::move(*existing);
    struct stat st {};
    if (::fstat(part.fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size + kTrailerBytes) return part;
    part.sized = true;
    unsigned char le[kTrailerBytes] = {};
    if (::pread(part.fd.get(), le, sizeof le, static_cast<off_t>(size)) == static_cast<ssize_t>(sizeof le))
        for (int i = 7; i >= 0; --i) part.committed = (part.committed << 8) | le[i];
    if (part.committed > size) part.committed = 0;
    return part;
}

// The part file made (when missing) and given its length, size + 8, with the trailer zero unless
// it was found with that length already.
HubResult<void> size_part_file(common::FileLayer& files, PartFile& part, const fs::path& path, std::uint64_t size) {
    if (!part.fd) {
        auto created = common::open_file(files, path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
        if (!created) return io_error(created.error());
        part.fd = std::move(*created);
    }
    if (part.sized) return {};
    if (auto r = files.truncate(part.fd.get(), size + kTrailerBytes); !r) return io_error(r.error());
    part.sized = true;
    return {};
}

// One range of the transfer and what its answer did.
struct RangeTask {
    std::uint64_t first = 0, last = 0; // inclusive
    std::uint64_t received = 0;
    std::uint64_t written_back = 0; // writing to the disk has been started for this many bytes
    std::optional<HubError> error;
    std::uint64_t length() const { return last - first + 1; }
};

struct ByFirst {
    bool operator()(const RangeTask* a, const RangeTask* b) const { return a->first > b->first; }
};

// The ranges of one file: up to `max_in_flight` at once in one multi loop, each written at its
// offset; the trailer follows the gap-free prefix of finished ranges.
class RangeTransfer {
public:
    RangeTransfer(const HubClient& client, std::string url, std::uint64_t size, PartFile& part,
                  HubProgressReporter& progress, const common::CancellationToken& token)
        : client_(client), files_(*client.files), url_(std::move(url)), size_(size), part_(part),
          progress_(progress), token_(token), contiguous_(part.committed), multi_(following_options(client)) {
        for (std::uint64_t s = part.committed; s < size; s += client.range_size)
            ranges_.push_back(RangeTask{s, std::min(s + client.range_size - 1, size - 1), 0, 0, std::nullopt});
        next_ = ranges_.begin();
    }
    // A sync still running uses the part file's descriptor.
    ~RangeTransfer() { finish_sync(); }
    RangeTransfer(const RangeTransfer&) = delete;
    RangeTransfer& operator=(const RangeTransfer&) = delete;

    HubResult<void> run() {
        while (true) {
            if (token_.is_cancelled()) return cancelled();
            start_ranges();
            if (in_flight_ == 0 && next_ == ranges_.end()) break;
            multi_.run(kLoopTick);
            if (failure_) return std::unexpected(*failure_);
            if (auto r = commit_finished(); !r) return r;
        }
        finish_sync();
        if (auto r = files_.truncate(part_.fd.get(), size_); !r) return io_error(r.error());
        if (auto r = files_.sync_data(part_.fd.get()); !r) return io_error(r.error());
        part_.fd.reset();
        progress_.on_finish();
        return {};
    }

private:
    void start_ranges() {
        while (in_flight_ < client_.max_in_flight && next_ != ranges_.end()) {
            RangeTask* task = &*next_++;
            ++in_flight_;
            http::BodySink sink;
            sink.on_head = [this, task](const http::Response& answer) { return accept_answer(*task, answer); };
            sink.on_data = [this, task](std::string_view chunk) { return store(*task, chunk); };
            multi_.start(hub_request(client_, url_, task->first, task->last), std::move(sink),
                         [this, task](http::HttpResult<http::Response> outcome) { range_ended(*task, outcome); });
        }
    }

    // Only a 206 for exactly the asked range is written.
    bool accept_answer(RangeTask& task, const http::Response& answer) {
        if (answer.status != 206) {
            task.error = request_error(fmt::format("HTTP status {} for range bytes={}-{}", http::status_line(answer.status),
                                                   task.first, task.last)).error();
            return false;
        }
        const std::string expected = fmt::format("bytes {}-{}/{}", task.first, task.last, size_);
        if (answer.header("Content-Range") != expected) {
            task.error = request_error(fmt::format("the answer to range bytes={}-{} is not that range", task.first,
                                                   task.last)).error();
            return false;
        }
        return true;
    }

    common::Status store(RangeTask& task, std::string_view chunk) {
        if (task.received + chunk.size() > task.length()) {
            task.error = request_error(fmt::format("range bytes={}-{} sent more than {} bytes", task.first, task.last,
                                                   task.length())).error();
            return common::err("too long");
        }
        if (auto r = files_.pwrite_all(part_.fd.get(), chunk, task.first + task.received); !r) {
            task.error = io_error(r.error()).error();
            return r;
        }
        task.received += chunk.size();
        if (task.received - task.written_back >= kWritebackStep || task.received == task.length()) {
            files_.start_writeback(part_.fd.get(), task.first + task.written_back, task.received - task.written_back);
            task.written_back = task.received;
        }
        progress_.on_bytes(chunk.size());
        return {};
    }

    void range_ended(RangeTask& task, const http::HttpResult<http::Response>& outcome) {
        --in_flight_;
        if (failure_) return;
        if (task.error) failure_ = task.error;
        else if (!outcome) failure_ = request_error(outcome.error().message).error();
        else if (task.received != task.length())
            failure_ = request_error(fmt::format("range bytes={}-{} ended after {} of {} bytes", task.first, task.last,
                                                 task.received, task.length())).error();
        else finished_.push(&task);
    }

    // Moves the committed offset over finished ranges that follow it without a gap. Their data is
    // synced first, on the blocking pool so that the transfers go on meanwhile; the trailer is
    // written here, by the loop, once that sync has ended.
    HubResult<void> commit_finished() {
        while (!finished_.empty() && finished_.top()->first == contiguous_) {
            contiguous_ = finished_.top()->last + 1;
            finished_.pop();
        }
        if (sync_.valid()) {
            if (sync_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
            if (auto r = take_sync(); !r) return io_error(r.error());
            if (auto r = write_trailer(syncing_to_); !r) return r;
        }
        if (contiguous_ > part_.committed) {
            syncing_to_ = contiguous_;
            sync_ = common::blocking_pool().spawn([files = &files_, fd = part_.fd.get()] { return files->sync_data(fd); });
        }
        return {};
    }

    common::Status take_sync() {
        try {
            return sync_.get();
        } catch (const std::exception& e) {
            return common::err(e.what());
        }
    }
    void finish_sync() {
        if (sync_.valid()) (void)take_sync();
    }

    HubResult<void> write_trailer(std::uint64_t committed) {
        unsigned char le[kTrailerBytes];
        for (std::size_t i = 0; i < kTrailerBytes; ++i) le[i] = static_cast<unsigned char>(committed >> (8 * i));
        auto trailer = std::string_view(reinterpret_cast<const char*>(le), sizeof le);
        if (auto r = files_.pwrite_all(part_.fd.get(), trailer, size_); !r) return io_error(r.error());
        part_.committed = committed;
        return {};
    }

    const HubClient& client_;
    common::FileLayer& files_;
    std::string url_;
    std::uint64_t size_;
    PartFile& part_;
    HubProgressReporter& progress_;
    const common::CancellationToken& token_;
    std::list<RangeTask> ranges_;
    std::list<RangeTask>::iterator next_;
    std::size_t in_flight_ = 0;
    std::priority_queue<RangeTask*, std::vector<RangeTask*>, ByFirst> finished_;
    std::uint64_t contiguous_;          // every range before it has finished
    std::future<common::Status> sync_;  // the sync for syncing_to_, while it runs
    std::uint64_t syncing_to_ = 0;
    std::optional<HubError> failure_;
    http::MultiClient multi_; // last: its callbacks point into the fields above
};

// The link's content: one ".." per folder between the entry and the repository folder.
fs::path relative_blob_target(std::string_view file_name, std::string_view etag) {
    fs::path target;
    const auto ups = 2 + std::ranges::count(file_name, '/'); // "snapshots/<commit>" and the file's own folders
    for (long i = 0; i < ups; ++i) target /= "..";
    return target / "blobs" / std::string(etag);
}

// The snapshot entry: a link to the blob, or the blob itself when no link can be made; an entry
// that exists already stays.
HubResult<void> place_snapshot_entry(common::FileLayer& files, const fs::path& entry, const fs::path& blob,
                                     const fs::path& target) {
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (fs::exists(fs::symlink_status(entry, ec))) return {};
    if (!files.symlink(target, entry)) {
        if (auto r = files.rename(blob, entry); !r) return io_error(r.error());
    }
    if (auto r = files.sync_dir(entry.parent_path()); !r) return io_error(r.error());
    return {};
}

// The transfer of every range the part file lacks, once the announced size has passed the room
// check; the part file is closed on return.
HubResult<void> fetch_into_part_file(const HubClient& client, const std::string& url, std::uint64_t size,
                                     std::string_view file_name, const fs::path& part_path, const DownloadRoom& room,
                                     HubProgressReporter& progress, const common::CancellationToken& token) {
    auto part = find_part_file(*client.files, part_path, size);
    if (!part) return std::unexpected(part.error());
    if (auto fits = room.check(*client.files, part_path.parent_path(), size, part->committed); !fits)
        return hub_error(fits.error());
    if (auto sized = size_part_file(*client.files, *part, part_path, size); !sized) return sized;
    progress.on_start(size, file_name);
    progress.on_bytes(part->committed);
    if (token.is_cancelled()) return cancelled();
    RangeTransfer transfer(client, url, size, *part, progress, token);
    return transfer.run();
}

} // namespace

bool is_safe_relative_path(std::string_view value) {
    if (value.empty() || value.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = value.find('/', start);
        if (end == std::string_view::npos) end = value.size();
        if (!common::is_plain_component(value.substr(start, end - start))) return false;
        if (end == value.size()) return true;
        start = end + 1;
    }
}

common::Status check_hub_request(std::string_view repo_id, std::string_view revision, std::string_view file_name) {
    if (is_safe_relative_path(repo_id) && is_safe_relative_path(revision) && is_safe_relative_path(file_name)) return {};
    return common::err(request_error("the repository, revision or file name is not a safe path").error().message);
}

bool is_commit_id(std::string_view value) {
    if (value.size() != 40 && value.size() != 64) return false;
    return std::ranges::all_of(value, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_safe_etag(std::string_view value) {
    if (value.empty() || value.size() > 128 || value == "." || value == "..") return false;
    return std::ranges::all_of(value, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
    });
}

nlohmann::ordered_json download_progress_json(std::string_view model_id, std::uint64_t downloaded, std::uint64_t total,
                                              std::optional<double> percentage) {
    common::ojson j;
    j["model_id"] = model_id;
    j["downloaded"] = downloaded;
    j["total"] = total;
    j["percentage"] = percentage ? *percentage
                                 : (total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    return j;
}

HubProgressReporter::HubProgressReporter(std::string model_id, std::shared_ptr<const common::Clock> clock, Emit emit)
    : model_id_(std::move(model_id)), clock_(std::move(clock)), emit_(std::move(emit)), last_emission_(clock_->now()) {}

void HubProgressReporter::emit_progress(std::uint64_t downloaded, std::uint64_t total) const {
    if (emit_) emit_(download_progress_json(model_id_, downloaded, total));
}

void HubProgressReporter::on_start(std::uint64_t size, std::string_view) {
    {
        std::lock_guard l(mu_);
        total_ = size;
        downloaded_ = 0;
        last_emission_ = clock_->now();
    }
    emit_progress(0, size);
}

void HubProgressReporter::on_bytes(std::uint64_t n) {
    bool due = false;
    std::uint64_t downloaded = 0, total = 0;
    {
        std::lock_guard l(mu_);
        downloaded_ = n > UINT64_MAX - downloaded_ ? UINT64_MAX : downloaded_ + n;
        const auto now = clock_->now();
        const bool waited = now >= last_emission_ && now - last_emission_ >= std::chrono::milliseconds(100);
        due = waited || (total_ != 0 && downloaded_ >= total_);
        if (due) last_emission_ = now;
        downloaded = downloaded_;
        total = total_;
    }
    if (due) emit_progress(downloaded, total);
}

void HubProgressReporter::on_finish() {
    std::uint64_t v = 0;
    {
        std::lock_guard l(mu_);
        v = std::max(total_, downloaded_);
    }
    emit_progress(v, v);
}

common::Result<HubClient> build_hub_client(std::string endpoint, const std::optional<fs::path>& cache_dir,
                                           http::ClientOptions http, std::shared_ptr<const common::Clock> clock,
                                           std::shared_ptr<common::FileLayer> files) {
    if (!cache_dir) return common::err("Cache directory cannot be found");
    HubClient client;
    client.endpoint = std::move(endpoint);
    while (client.endpoint.ends_with('/')) client.endpoint.pop_back();
    client.cache_dir = *cache_dir;
    client.http = std::move(http);
    client.clock = std::move(clock);
    client.files = std::move(files);
    const fs::path token_file = cache_dir->parent_path() / "token";
    std::error_code ec;
    if (fs::exists(fs::status(token_file, ec))) {
        common::log::info(kLogTarget, "Using token file found {}", token_file.string());
        if (auto text = common::read_regular_file(token_file, 64 * 1024, common::Links::Follow)) {
            auto token = std::string(common::trim_ws(*text));
            if (!token.empty()) {
                if (!is_header_text(token)) return common::err("Invalid header value for Authorization");
                client.token = std::move(token);
            }
        }
    }
    return client;
}

std::expected<fs::path, HubError> hub_download_file(const HubClient& client, std::string_view repo_id,
                                                    std::string_view revision, std::string_view file_name,
                                                    const DownloadRoom& room, HubProgressReporter& progress,
                                                    const common::CancellationToken& token) {
    if (token.is_cancelled()) return cancelled();
    if (auto st = check_hub_request(repo_id, revision, file_name); !st) return hub_error(st.error());
    const std::string url = fmt::format("{}/{}/resolve/{}/{}", client.endpoint, repo_id, encode_revision(revision), file_name);
    auto p = probe(client, url);
    if (!p) return std::unexpected(p.error());

    const fs::path repo = hub_repo_folder(client.cache_dir, repo_id);
    const fs::path blobs = repo / "blobs";
    const fs::path blob = blobs / p->etag;
    std::error_code ec;
    fs::create_directories(blobs, ec);
    if (ec) return io_error(ec.message());
    auto lock = lock_blob(client, blobs / (p->etag + ".lock"));
    if (!lock) return std::unexpected(lock.error());

    const fs::path part_path = blobs / (p->etag + ".sync.part");
    if (auto fetched = fetch_into_part_file(client, url, p->size, file_name, part_path, room, progress, token); !fetched) {
        if (!fetched.error().out_of_space) return std::unexpected(fetched.error());
        // What was written cannot become the file, and the disk needs its room back.
        std::error_code removed;
        fs::remove(part_path, removed);
        return std::unexpected(HubError{false, room.no_room_text(p->size), true});
    }

    if (auto r = client.files->rename(part_path, blob); !r) return io_error(r.error());
    if (auto r = client.files->sync_dir(blobs); !r) return io_error(r.error());
    lock->release();

    const fs::path entry = repo / "snapshots" / p->commit / std::string(file_name);
    if (auto r = place_snapshot_entry(*client.files, entry, blob, relative_blob_target(file_name, p->etag)); !r)
        return std::unexpected(r.error());
    const fs::path ref = repo / "refs" / std::string(revision);
    fs::create_directories(ref.parent_path(), ec);
    if (ec) return io_error(ec.message());
    if (auto r = common::write_file_durably(*client.files, ref, common::trim_ws(p->commit)); !r) return io_error(r.error());
    return entry;
}

} // namespace corvane
