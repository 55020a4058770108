// The model download pipeline of ModelManager: a direct address into the models folder, or a hub
// repository into the shared hub cache.
//
// Direct address: "<file>.partial" in the models folder grows (resumed from its length when the
// server continues exactly there), is synced, checked by size and SHA-256, then renamed into place,
// or, for a folder model, unpacked into "<file>.extracting" and moved into place by one rename.
// Events in order: "model-download-progress" (first, throttled, last), "model-verification-started",
// "model-verification-completed", ["model-extraction-started", "model-extraction-completed"],
// "model-download-complete". A cancelled download ends in success and keeps its partial file. A
// partial file the server will not continue (416) is installed when it already holds the whole
// file, else started again. An announced length must fit the model table's size and the free
// space before anything is written; a write that finds no room removes the partial file.
#include "managers/model/model_manager.h"

#include "common/files.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "managers/model/archive.h"
#include "managers/model/discovery.h"
#include "managers/model/download_room.h"
#include "managers/model/download_settings.h"
#include "managers/model/hub_download.h"
#include "managers/model/resume.h"
#include "managers/model/runnable.h"
#include "managers/model/sha256.h"

#include <fmt/core.h>

#include <fcntl.h>

namespace fs = std::filesystem;
namespace http = common::http;

namespace corvane {

class ModelManager::DownloadGuard {
public:
    // The id's download slot; none when a download of the id is already running.
    static std::optional<DownloadGuard> claim(ModelManager& m, const std::string& id) {
        common::CancellationToken token;
        {
            std::lock_guard l(m.active_downloads_->mu);
            if (!m.active_downloads_->value.try_emplace(id, token).second) return std::nullopt;
        }
        m.set_downloading(id, true);
        return DownloadGuard(m, id, std::move(token));
    }
    DownloadGuard(DownloadGuard&& o) noexcept : m_(o.m_), id_(std::move(o.id_)), token_(o.token_), armed_(o.armed_) {
        o.armed_ = false;
    }
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;
    DownloadGuard& operator=(DownloadGuard&&) = delete;
    // Every way out but success: not downloading, token gone.
    ~DownloadGuard() {
        if (!armed_) return;
        m_.set_downloading(id_, false);
        release_token();
    }

    const common::CancellationToken& token() const { return token_; }
    // Success: the token goes; the caller records the new state.
    void finish() {
        armed_ = false;
        release_token();
    }

private:
    DownloadGuard(ModelManager& m, std::string id, common::CancellationToken token)
        : m_(m), id_(std::move(id)), token_(std::move(token)) {}
    void release_token() {
        std::lock_guard l(m_.active_downloads_->mu);
        m_.active_downloads_->value.erase(id_);
    }

    ModelManager& m_;
    std::string id_;
    common::CancellationToken token_;
    bool armed_ = true;
};

namespace {

constexpr std::chrono::milliseconds kProgressInterval{100};

// The id in the extracting-model set for as long as the holder lives (or until release()).
class ExtractingScope {
public:
    ExtractingScope(ModelManager::ExtractingModels& set, std::string id) : set_(set), id_(std::move(id)) {
        std::lock_guard l(set_.mu);
        set_.value.insert(id_);
    }
    ~ExtractingScope() { release(); }
    ExtractingScope(const ExtractingScope&) = delete;
    ExtractingScope& operator=(const ExtractingScope&) = delete;
    void release() {
        if (released_) return;
        released_ = true;
        std::lock_guard l(set_.mu);
        set_.value.erase(id_);
    }

private:
    ModelManager::ExtractingModels& set_;
    std::string id_;
    bool released_ = false;
};

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void remove_ignoring_errors(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// An address the pipeline may fetch: https, or plain http when a digest checks what arrives.
common::Status check_source_address(const ModelSource::Url& source, std::string_view model_id) {
    if (source.url.starts_with("https://")) return {};
    if (source.url.starts_with("http://") && source.sha256) return {};
    return common::err(fmt::format("Model {} is offered neither over https nor with a SHA-256 to check it", model_id));
}

// verify_model_sha256 on the blocking pool, awaited.
common::Status verify_on_blocking_pool(const fs::path& partial, const std::optional<std::string>& expected,
                                       const std::string& model_id) {
    try {
        return common::blocking_pool()
            .spawn([partial, expected, model_id] { return verify_model_sha256(partial, expected, model_id); })
            .get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("SHA256 task panicked: {}", e.what()));
    }
}

// How a direct transfer ended, when it did not fail.
enum class TransferEnd {
    Received,     // the body is in the partial file
    AlreadyWhole, // the partial file already held the whole file (its digest checked when the source has one)
    Cancelled,    // the partial file keeps what was written
};

// The body of one direct download into the partial file: from the resume offset when the server
// continues there, else from the start. Before anything is written, the announced length must fit
// the model table's size and the free space; a write that finds no room removes the partial file.
class DirectTransfer {
public:
    DirectTransfer(ModelManager& m, const ModelInfo& info, fs::path partial, std::uint64_t offset,
                   common::CancellationToken token)
        : m_(m), settings_(m.download_settings()), files_(*settings_.files), id_(info.id), url_(info.source.url()->url),
          sha256_(info.source.url()->sha256), room_(info), partial_(std::move(partial)), offset_(offset),
          token_(std::move(token)) {}

    common::Result<TransferEnd> run() {
        auto answer = request();
        if (restart_) {
            common::log::warn(kLogTarget, "Server doesn't support range requests for model {}, restarting download", id_);
            start_over();
            answer = request();
        } else if (range_refused_) {
            if (partial_is_whole()) {
                common::log::info(kLogTarget, "The partial download of model {} already holds the whole file", id_);
                downloaded_ = total_ = offset_;
                send_progress(100.0);
                return TransferEnd::AlreadyWhole;
            }
            common::log::warn(kLogTarget,
                              "The partial download of model {} ({} bytes) is not the start of the file on the server, "
                              "restarting download",
                              id_, offset_);
            start_over();
            answer = request();
        }
        return finish(answer);
    }

    std::uint64_t total() const { return total_; }

private:
    http::HttpResult<http::Response> request() {
        http::ClientOptions options = settings_.http_options();
        options.allow_http = sha256_.has_value();
        options.redirect_policy = [allow_http = sha256_.has_value()](std::string_view target,
                                                                     std::span<const std::string> requested) -> common::Status {
            if (requested.size() > 10) return common::err("too many redirects");
            if (!target.starts_with("https://") && !(allow_http && target.starts_with("http://")))
                return common::err("not an https address");
            return {};
        };
        http::Request q;
        q.url = url_;
        if (offset_ > 0) q.range = http::ByteRange{offset_, std::nullopt};
        http::BodySink sink;
        sink.on_head = [this](const http::Response& r) { return on_head(r); };
        sink.on_data = [this](std::string_view chunk) { return on_data(chunk); };
        sink.stop_requested = [this] { return token_.is_cancelled(); };
        return http::send(options, q, sink);
    }

    void start_over() {
        remove_ignoring_errors(partial_);
        offset_ = 0;
        restart_ = false;
        range_refused_ = false;
    }

    // The outcome of the last request.
    common::Result<TransferEnd> finish(const http::HttpResult<http::Response>& answer) {
        if (cancelled_ || (!answer && answer.error().kind == http::ErrorKind::Cancelled)) {
            fd_.reset();
            common::log::info(kLogTarget, "Download cancelled for: {}", id_);
            return TransferEnd::Cancelled;
        }
        if (failure_) return fail(*failure_);
        if (!answer) return common::err(answer.error().message);
        if (answer->status < 200 || answer->status > 299)
            return common::err(fmt::format("Failed to download model: HTTP {}", http::status_line(answer->status)));
        send_progress(total_ == 0 ? std::optional<double>(100.0) : std::nullopt);
        if (auto r = files_.sync_data(fd_.get()); !r) {
            if (common::is_out_of_space(r.error())) return no_room(downloaded_);
            return std::unexpected(r.error());
        }
        fd_.reset();
        return TransferEnd::Received;
    }

    common::Result<TransferEnd> fail(std::string message) {
        fd_.reset();
        if (out_of_space_) remove_ignoring_errors(partial_);
        return common::err(std::move(message));
    }

    // A write found no room: the partial file goes, and the error names the room the file needs.
    common::Result<TransferEnd> no_room(std::uint64_t reached) {
        out_of_space_ = true;
        return fail(room_.no_room_text(std::max(total_, reached)));
    }

    // A 416 to a resumed request: the partial file may hold the whole file already. It does when its
    // length is the length the server names and its digest is the source's; one of the two must be
    // known. A digest that differs removes the partial file.
    bool partial_is_whole() {
        if (!refused_total_ && !sha256_) return false;
        if (refused_total_ && *refused_total_ != offset_) return false;
        return static_cast<bool>(verify_on_blocking_pool(partial_, sha256_, id_));
    }

    bool on_head(const http::Response& answer) {
        if (offset_ > 0 && answer.status == 416) {
            range_refused_ = true;
            refused_total_ = unsatisfied_range_total(answer);
            return false;
        }
        if (answer.status < 200 || answer.status > 299) return false;
        if (offset_ > 0 && !continues_at(answer, offset_, std::nullopt)) {
            restart_ = true;
            return false;
        }
        total_ = whole_length(answer, offset_).value_or(0);
        downloaded_ = offset_;
        written_back_ = offset_;
        if (auto room = room_.check(files_, partial_.parent_path(), total_, offset_); !room) {
            failure_ = room.error();
            return false;
        }
        const int mode = offset_ > 0 ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
        auto fd = common::open_file(files_, partial_, mode | O_NOFOLLOW);
        if (!fd) {
            failure_ = fd.error();
            return false;
        }
        fd_ = std::move(*fd);
        send_progress();
        last_progress_ = settings_.clock->now();
        return true;
    }

    common::Status on_data(std::string_view chunk) {
        if (token_.is_cancelled()) {
            cancelled_ = true;
            return common::err("cancelled");
        }
        if (room_.exceeds(downloaded_ + chunk.size())) {
            failure_ = room_.exceeded_text();
            out_of_space_ = true; // what arrived is not the model: it goes
            return common::err(*failure_);
        }
        if (auto r = files_.write_all(fd_.get(), chunk); !r) {
            out_of_space_ = common::is_out_of_space(r.error());
            failure_ = out_of_space_ ? room_.no_room_text(std::max(total_, downloaded_ + chunk.size())) : r.error();
            return r;
        }
        downloaded_ += chunk.size();
        if (downloaded_ - written_back_ >= kWritebackStep) {
            files_.start_writeback(fd_.get(), written_back_, downloaded_ - written_back_);
            written_back_ = downloaded_;
        }
        const auto now = settings_.clock->now();
        if (now >= last_progress_ && now - last_progress_ >= kProgressInterval) {
            send_progress();
            last_progress_ = settings_.clock->now();
        }
        return {};
    }

    void send_progress(std::optional<double> percentage = std::nullopt) {
        m_.emit("model-download-progress", download_progress_json(id_, downloaded_, total_, percentage));
    }

    ModelManager& m_;
    const DownloadSettings& settings_;
    common::FileLayer& files_;
    std::string id_;
    std::string url_;
    std::optional<std::string> sha256_;
    DownloadRoom room_;
    fs::path partial_;
    std::uint64_t offset_;
    common::CancellationToken token_;

    common::LayerFd fd_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t written_back_ = 0; // writing to the disk has been started up to here
    std::uint64_t total_ = 0;
    bool restart_ = false;
    bool range_refused_ = false;
    std::optional<std::uint64_t> refused_total_;
    bool cancelled_ = false;
    bool out_of_space_ = false; // the partial file is removed when the transfer fails
    std::optional<std::string> failure_;
    common::Clock::Instant last_progress_{};
};

// The folders directly inside `dir` (links excluded); entries that cannot be read are skipped.
common::Result<std::vector<fs::path>> top_level_folders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return common::err(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return common::err(ec.message());
        std::error_code sec;
        if (fs::is_directory(it->symlink_status(sec)) && !sec) out.push_back(it->path());
    }
    return out;
}

} // namespace

common::Status ModelManager::download_model(std::string_view model_id) {
    auto info = get_model_info(model_id);
    if (!info) return common::err(fmt::format("Model not found: {}", model_id));
    if (!info->is_runnable) return common::err(std::string(kNeedsMissingEngine));
    if (info->source.is_local()) return common::err("No download source for model");
    if (info->source.hugging_face()) return download_from_hub(*info);
    return download_from_url(*info);
}

common::Status ModelManager::download_from_url(const ModelInfo& info) {
    const auto& source = *info.source.url();
    if (!is_safe_relative_path(info.filename))
        return common::err(fmt::format("Model {} has a file name that is not a safe path", info.id));
    if (auto st = check_source_address(source, info.id); !st) return st;
    auto guard = DownloadGuard::claim(*this, info.id);
    if (!guard) return {}; // this model is downloading already

    const fs::path model_path = models_dir_ / info.filename;
    const fs::path partial = models_dir_ / fmt::format("{}.partial", info.filename);
    if (path_exists(model_path)) {
        guard.reset();
        remove_ignoring_errors(partial);
        update_download_status();
        return {};
    }
    std::uint64_t offset = 0;
    if (path_exists(partial)) {
        std::error_code ec;
        offset = fs::file_size(partial, ec);
        if (ec) return common::err(ec.message());
    }
    if (offset > 0) common::log::info(kLogTarget, "Resuming download of model {} from byte {}", info.id, offset);
    else common::log::info(kLogTarget, "Starting fresh download of model {} from {}", info.id, source.url);

    DirectTransfer transfer(*this, info, partial, offset, guard->token());
    auto ended = transfer.run();
    if (!ended) return std::unexpected(ended.error());
    if (*ended == TransferEnd::Cancelled) return {};

    if (*ended == TransferEnd::Received && transfer.total() > 0) {
        std::error_code ec;
        const auto length = fs::file_size(partial, ec);
        if (ec) return common::err(ec.message());
        if (length != transfer.total()) {
            remove_ignoring_errors(partial);
            return common::err(fmt::format("Download incomplete: expected {} bytes, got {} bytes", transfer.total(), length));
        }
    }

    emit("model-verification-started", info.id);
    common::log::info(kLogTarget, "Verifying SHA256 for model {}...", info.id);
    // A partial file found whole has had its digest checked already.
    if (*ended != TransferEnd::AlreadyWhole)
        if (auto st = verify_on_blocking_pool(partial, source.sha256, info.id); !st) return st;
    emit("model-verification-completed", info.id);

    auto installed = info.is_directory ? install_folder(info, partial) : install_file(info, partial);
    if (!installed) return installed;

    guard->finish();
    mark_downloaded(info.id);
    emit("model-download-complete", info.id);
    common::log::info(kLogTarget, "Successfully downloaded model {} to {}", info.id, model_path.string());
    return {};
}

common::Status ModelManager::install_file(const ModelInfo& info, const fs::path& partial) {
    auto& files = *downloads_->files;
    if (auto r = files.rename(partial, models_dir_ / info.filename); !r) return r;
    return files.sync_dir(models_dir_);
}

common::Status ModelManager::install_folder(const ModelInfo& info, const fs::path& partial) {
    auto& files = *downloads_->files;
    ExtractingScope extracting(*extracting_models_, info.id);
    emit("model-extraction-started", info.id);
    common::log::info(kLogTarget, "Extracting archive for directory-based model: {}", info.id);

    const fs::path extraction = models_dir_ / fmt::format("{}.extracting", info.filename);
    const fs::path final_path = models_dir_ / info.filename;
    (void)common::remove_tree_nofollow(extraction);
    std::error_code ec;
    fs::create_directories(extraction, ec);
    if (ec) return common::err(ec.message());

    if (auto unpacked = extract_tar_gz(partial, extraction, files); !unpacked) {
        const std::string message = fmt::format("Failed to extract archive: {}", unpacked.error());
        (void)common::remove_tree_nofollow(extraction);
        remove_ignoring_errors(partial);
        extracting.release();
        common::ojson payload;
        payload["error"] = message;
        payload["model_id"] = info.id;
        emit("model-extraction-failed", payload);
        return common::err(message);
    }

    auto folders = top_level_folders(extraction);
    if (!folders) return std::unexpected(folders.error());
    const bool single = folders->size() == 1;
    const fs::path source = single ? folders->front() : extraction;
    // The new folder takes the old one's place in one step; the old one is removed afterwards.
    if (path_exists(final_path)) {
        if (auto r = files.exchange(source, final_path); !r) return r;
        if (auto r = common::remove_tree_nofollow(source); !r)
            common::log::warn(kLogTarget, "Failed to remove the replaced model folder: {}", r.error());
    } else if (auto r = files.rename(source, final_path); !r) {
        return r;
    }
    if (auto r = files.sync_dir(models_dir_); !r) return r;
    if (single) (void)common::remove_tree_nofollow(extraction);

    common::log::info(kLogTarget, "Successfully extracted archive for model: {}", info.id);
    extracting.release();
    emit("model-extraction-completed", info.id);
    remove_ignoring_errors(partial);
    return {};
}

common::Status ModelManager::download_from_hub(const ModelInfo& info) {
    const auto& source = *info.source.hugging_face();
    if (auto st = check_hub_request(source.repo_id, source.revision, info.filename); !st)
        return common::err(fmt::format("Hugging Face download failed: {}", st.error()));
    if (bundled_model_path(info.id) ||
        (hub_cache_dir_ && find_in_hub_cache(*hub_cache_dir_, source.repo_id, source.revision, info.filename))) {
        update_download_status();
        emit("model-download-complete", info.id);
        return {};
    }
    auto guard = DownloadGuard::claim(*this, info.id);
    if (!guard) return {}; // this model is downloading already
    common::log::info(kLogTarget, "Downloading HF model {} from {}@{} ({})", info.id, source.repo_id, source.revision,
                      info.filename);

    auto client = build_hub_client(hub_endpoint_, hub_cache_dir_, downloads_->http_options(), downloads_->clock, downloads_->files);
    if (!client) return common::err(fmt::format("Failed to init Hugging Face API: {}", client.error()));
    HubProgressReporter progress(info.id, downloads_->clock,
                                 [this](const common::ojson& payload) { emit("model-download-progress", payload); });
    auto fetched = hub_download_file(*client, source.repo_id, source.revision, info.filename, DownloadRoom(info), progress,
                                     guard->token());
    if (!fetched) {
        if (fetched.error().cancelled) {
            common::log::info(kLogTarget, "HF download cancelled for: {}", info.id);
            return {};
        }
        return common::err(fmt::format("Hugging Face download failed: {}", fetched.error().message));
    }
    guard->finish();
    update_download_status();
    emit("model-download-complete", info.id);
    common::log::info(kLogTarget, "HF model {} downloaded", info.id);
    return {};
}

} // namespace corvane
