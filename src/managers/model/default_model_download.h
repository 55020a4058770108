#pragma once
// The first-run download of the default speech model into "models/default" of the application
// data folder: its licence and notice files first, then the main file (resumed from its partial
// file), the SHA-256 check, the rename into place and the ".verified" marker; then the model is
// handed to the model manager (marked as the default model, selected when nothing usable is).
// Progress goes out as "default-model-progress" {"downloaded", "total"}; failures are sentences
// meant for the setup screen as they are.
#include "catalog/bundled.h"
#include "common/result.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class ModelManager;

// True while a run of download_default_model is active.
extern std::atomic<bool> DEFAULT_MODEL_DOWNLOAD_RUNNING;

// What the first-run setup screen needs to know.
struct DefaultModelStatus {
    bool installed = false;             // ready: shipped in the installer, or downloaded and verified
    bool shipped = false;               // it came inside the installer
    bool downloading = false;           // a download is running right now
    std::uint64_t downloaded_bytes = 0; // the partial file of an interrupted attempt (resume point)
    std::uint64_t total_bytes = 0;
    std::string source_host;            // where the model is fetched from
};
nlohmann::ordered_json default_model_status_json(const DefaultModelStatus& status);

// The address of one file of the default model: beside the model host's address of the main file
// (under `host_name`), or, when that address is blank, the hub's "resolve" address of `hub_name`.
std::string default_model_url(std::string_view host_url, std::string_view hub_endpoint, std::string_view repo_id,
                              std::string_view revision, std::string_view hub_name, std::string_view host_name);
// The text between "://" and the next "/"; the whole address when it has no "://".
std::string url_host(std::string_view url);
// The bytes have the companion file's exact size and SHA-256 (hex case ignored).
bool extra_file_matches(const ExtraFile& extra, std::string_view bytes);

// true: the model is installed and was handed over; false: another run is active (nothing done).
common::Result<bool> download_default_model(ModelManager& models, const BundledModelDescriptor& descriptor);

DefaultModelStatus get_default_model_status(const ModelManager& models, const BundledModelDescriptor& descriptor);

} // namespace corvane
