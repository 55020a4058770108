#include "managers/model/default_model_download.h"

#include "catalog/catalog.h"
#include "catalog/default_model.h"
#include "common/files.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "managers/model/download_settings.h"
#include "managers/model/model_manager.h"
#include "managers/model/resume.h"
#include "managers/model/sha256.h"

#include <fmt/core.h>

#include <fcntl.h>

namespace fs = std::filesystem;
namespace http = common::http;

namespace corvane {

std::atomic<bool> DEFAULT_MODEL_DOWNLOAD_RUNNING{false};

namespace {

constexpr std::chrono::milliseconds kProgressInterval{250};

// Clears the run flag on every way out.
struct RunFlag {
    ~RunFlag() { DEFAULT_MODEL_DOWNLOAD_RUNNING.store(false); }
};

void remove_ignoring_errors(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The client of these downloads: 20 s to connect, no overall limit, redirects followed (10 at most).
http::ClientOptions client_options(const DownloadSettings& settings) {
    http::ClientOptions o = settings.http_options();
    o.connect_timeout = std::chrono::seconds(20);
    o.timeout = http::kNoDeadline;
    o.redirect_policy = [](std::string_view target, std::span<const std::string> requested) -> common::Status {
        if (requested.size() > 10) return common::err("too many redirects");
        if (!target.starts_with("https://")) return common::err("not an https address");
        return {};
    };
    return o;
}

std::string main_file_url(const ModelManager& models, const BundledModelDescriptor& d) {
    return default_model_url(models.download_settings().default_model_host_url, models.hub_endpoint(), d.repo_id,
                             d.revision, d.filename, d.filename);
}

common::Status download_extra_files(const ModelManager& models, const BundledModelDescriptor& d, const fs::path& dir) {
    const auto& settings = models.download_settings();
    for (const auto& extra : d.extra_files) {
        if (!common::is_plain_component(extra.dest))
            return common::err(fmt::format("Couldn't save the model's {}: not a plain file name", extra.filename));
        const fs::path path = dir / extra.dest;
        if (auto present = common::read_regular_file(path, extra.size_bytes, common::Links::Refuse);
            present && extra_file_matches(extra, *present))
            continue;
        auto options = client_options(settings);
        options.max_body_bytes = extra.size_bytes;
        http::Request q;
        q.url = default_model_url(settings.default_model_host_url, models.hub_endpoint(), d.repo_id, d.revision,
                                  extra.filename, extra.dest);
        auto r = http::fetch(options, q);
        const auto integrity = fmt::format("The model's {} failed its integrity check. Retry to download it again.", extra.filename);
        if (!r && r.error().kind == http::ErrorKind::TooLarge) return common::err(integrity);
        if (!r) return common::err(fmt::format("Couldn't download the model's {}: {}", extra.filename, r.error().message));
        if (r->response.status >= 400 && r->response.status <= 599)
            return common::err(fmt::format("Couldn't download the model's {}: HTTP {}", extra.filename,
                                           http::status_line(r->response.status)));
        if (!extra_file_matches(extra, r->body)) return common::err(integrity);
        if (auto w = common::write_file_durably(*settings.files, path, r->body); !w)
            return common::err(fmt::format("Couldn't save the model's {}: {}", extra.filename, w.error()));
    }
    return {};
}

// The main file into "<filename>.partial", resumed from its length when the server continues there.
class MainFileTransfer {
public:
    MainFileTransfer(ModelManager& models, const BundledModelDescriptor& d, fs::path partial)
        : models_(models), settings_(models.download_settings()), files_(*settings_.files), size_(d.size_bytes),
          url_(main_file_url(models, d)), partial_(std::move(partial)),
          last_emission_(settings_.clock->now() - std::chrono::seconds(1)) {}

    common::Status run() {
        common::log::info(kLogTarget, "Downloading default speech model from {}", url_host(url_));
        std::uint64_t resume = 0;
        std::error_code ec;
        if (auto len = fs::file_size(partial_, ec); !ec) resume = len;
        if (resume > size_) {
            fs::remove(partial_, ec);
            if (ec) return common::err(fmt::format("Couldn't reset the download: {}", ec.message()));
            resume = 0;
        }
        if (resume == size_) {
            progress(size_);
            return {};
        }
        auto st = request(resume);
        if (restart_) {
            remove_ignoring_errors(partial_);
            restart_ = false;
            st = request(0);
        }
        return st;
    }

private:
    common::Status request(std::uint64_t resume) {
        http::Request q;
        q.url = url_;
        if (resume > 0) q.range = http::ByteRange{resume, std::nullopt};
        http::BodySink sink;
        sink.on_head = [this, resume](const http::Response& answer) { return on_head(answer, resume); };
        sink.on_data = [this](std::string_view chunk) { return on_data(chunk); };
        head_seen_ = false;
        auto r = http::send(client_options(settings_), q, sink);
        fd_.reset();
        if (failure_) return common::err(*failure_);
        if (restart_) return {};
        if (!r && !head_seen_) return common::err(fmt::format("Couldn't reach the download server: {}", r.error().message));
        if (!r)
            return common::err(fmt::format("The download was interrupted ({}). Retry to continue where it stopped.",
                                           r.error().message));
        if (count_ != size_)
            return common::err(fmt::format("The download stopped early ({} of {} bytes). Retry to continue where it stopped.",
                                           count_, size_));
        return {};
    }

    bool on_head(const http::Response& answer, std::uint64_t resume) {
        head_seen_ = true;
        const bool success = answer.status >= 200 && answer.status <= 299;
        if (resume > 0 && answer.status == 206 && !continues_at(answer, resume, size_)) {
            restart_ = true;
            return false;
        }
        if (answer.status == 416) {
            remove_ignoring_errors(partial_);
            failure_ = "The server couldn't resume the download. Retry to start it again.";
            return false;
        }
        if (!success) {
            failure_ = fmt::format("The download server answered HTTP {}", answer.status);
            return false;
        }
        const bool append = resume > 0 && answer.status == 206;
        auto fd = common::open_file(files_, partial_, append ? O_WRONLY | O_APPEND | O_NOFOLLOW
                                                               : O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
        if (!fd) {
            failure_ = append ? fmt::format("Couldn't open the partial download: {}", fd.error())
                              : fmt::format("Couldn't create the download file: {}", fd.error());
            return false;
        }
        fd_ = std::move(*fd);
        count_ = append ? resume : 0;
        progress(count_);
        return true;
    }

    common::Status on_data(std::string_view chunk) {
        if (auto r = files_.write_all(fd_.get(), chunk); !r) {
            failure_ = fmt::format("Couldn't write the download to disk: {}", r.error());
            return r;
        }
        count_ += chunk.size();
        if (count_ > size_) {
            fd_.reset();
            remove_ignoring_errors(partial_);
            failure_ = "The server sent more data than expected. Retry to start again.";
            return common::err("too long");
        }
        progress(count_);
        return {};
    }

    // At most one event per 250 ms, and always the one that reaches the total.
    void progress(std::uint64_t downloaded) {
        const auto now = settings_.clock->now();
        if (downloaded != size_ && (now < last_emission_ || now - last_emission_ < kProgressInterval)) return;
        last_emission_ = now;
        common::ojson payload;
        payload["downloaded"] = downloaded;
        payload["total"] = size_;
        models_.emit("default-model-progress", payload);
    }

    ModelManager& models_;
    const DownloadSettings& settings_;
    common::FileLayer& files_;
    std::uint64_t size_;
    std::string url_;
    fs::path partial_;
    common::Clock::Instant last_emission_;

    common::LayerFd fd_;
    std::uint64_t count_ = 0;
    bool head_seen_ = false;
    bool restart_ = false;
    std::optional<std::string> failure_;
};

// Digest (1 MiB blocks), sync, rename into place, marker; the installed file's path.
common::Result<fs::path> verify_and_install(common::FileLayer& files, const fs::path& dir, const BundledModelDescriptor& d) {
    const fs::path partial = dir / (d.filename + ".partial");
    const fs::path model = dir / d.filename;
    auto file = files.open_regular(partial, common::Links::Refuse);
    if (!file) return common::err(fmt::format("Couldn't read the download: {}", file.error().text));
    auto digest = sha256_hex_of_fd(file->fd(), 1024 * 1024);
    if (!digest) return common::err(fmt::format("Couldn't read the download: {}", digest.error()));
    if (!common::equal_ignoring_ascii_case(*digest, d.sha256)) {
        *file = common::RegularFile(-1, 0);
        remove_ignoring_errors(partial);
        return common::err("The downloaded file failed its integrity check and was deleted. Retry to download it again.");
    }
    if (auto r = files.sync_data(file->fd()); !r) return common::err(fmt::format("Couldn't install the model: {}", r.error()));
    *file = common::RegularFile(-1, 0);
    if (auto r = files.rename(partial, model); !r) return common::err(fmt::format("Couldn't install the model: {}", r.error()));
    if (auto r = files.sync_dir(dir); !r) return common::err(fmt::format("Couldn't install the model: {}", r.error()));
    if (auto r = common::write_file_durably(files, dir / (d.filename + ".verified"), d.sha256); !r)
        return common::err(fmt::format("Couldn't record the verified model: {}", r.error()));
    return model;
}

// Everything up to a verified model in the folder.
common::Result<fs::path> fetch_default_model(ModelManager& models, const BundledModelDescriptor& d) {
    auto dir = default_model_dir(models.dirs());
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return common::err(fmt::format("Couldn't create the model folder: {}", ec.message()));
    if (auto found = find_verified_default_model(*dir, d)) return *found;
    if (auto r = download_extra_files(models, d, *dir); !r) return std::unexpected(r.error());
    MainFileTransfer main(models, d, *dir / (d.filename + ".partial"));
    if (auto r = main.run(); !r) return std::unexpected(r.error());
    common::Result<fs::path> installed = common::err("");
    try {
        auto files = models.download_settings().files;
        installed = common::blocking_pool().spawn([files, dir = *dir, &d] { return verify_and_install(*files, dir, d); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("Verification task failed: {}", e.what()));
    }
    if (installed) common::log::info(kLogTarget, "Default speech model installed at {}", installed->string());
    return installed;
}

// The model manager learns of the installed model: marked, recorded, selected when needed.
common::Status hand_over(ModelManager& models, const BundledModelDescriptor& d) {
    const std::string id = d.registry_id();
    auto path = resolve_default_model_path(models.dirs(), d);
    if (!path) return {};
    if (!models.mark_bundled(id)) return {};
    models.set_bundled_model(id, *path);
    models.update_download_status();
    auto selected = models.select_bundled_model_if_needed();
    models.emit("models-updated", nullptr);
    return selected;
}

} // namespace

common::ojson default_model_status_json(const DefaultModelStatus& s) {
    common::ojson j;
    j["installed"] = s.installed;
    j["shipped"] = s.shipped;
    j["downloading"] = s.downloading;
    j["downloaded_bytes"] = s.downloaded_bytes;
    j["total_bytes"] = s.total_bytes;
    j["source_host"] = s.source_host;
    return j;
}

std::string default_model_url(std::string_view host_url, std::string_view hub_endpoint, std::string_view repo_id,
                              std::string_view revision, std::string_view hub_name, std::string_view host_name) {
    const std::string_view host = common::trim_ws(host_url);
    if (!host.empty()) {
        const auto slash = host.rfind('/');
        if (slash == std::string_view::npos) return std::string(host_name);
        return fmt::format("{}/{}", host.substr(0, slash), host_name);
    }
    return fmt::format("{}/{}/resolve/{}/{}", hub_endpoint, hosting_repo_id(repo_id), revision, hub_name);
}

std::string url_host(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    auto rest = url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

bool extra_file_matches(const ExtraFile& extra, std::string_view bytes) {
    return bytes.size() == extra.size_bytes && common::equal_ignoring_ascii_case(sha256_hex(bytes), extra.sha256);
}

common::Result<bool> download_default_model(ModelManager& models, const BundledModelDescriptor& descriptor) {
    if (DEFAULT_MODEL_DOWNLOAD_RUNNING.exchange(true)) return false;
    common::Result<fs::path> installed = common::err("");
    {
        RunFlag flag;
        installed = fetch_default_model(models, descriptor);
    }
    if (!installed) return std::unexpected(installed.error());
    if (auto selected = hand_over(models, descriptor); !selected) return std::unexpected(selected.error());
    return true;
}

DefaultModelStatus get_default_model_status(const ModelManager& models, const BundledModelDescriptor& d) {
    DefaultModelStatus s;
    s.shipped = find_bundled_model_resource(models.dirs(), d).has_value();
    s.downloading = DEFAULT_MODEL_DOWNLOAD_RUNNING.load();
    s.installed = s.shipped;
    if (auto dir = default_model_dir(models.dirs())) {
        if (!s.shipped) s.installed = find_verified_default_model(*dir, d).has_value();
        std::error_code ec;
        auto len = fs::file_size(*dir / (d.filename + ".partial"), ec);
        s.downloaded_bytes = ec ? 0 : len;
    }
    s.total_bytes = d.size_bytes;
    s.source_host = url_host(main_file_url(models, d));
    return s;
}

} // namespace corvane
