#pragma once
// The compiled-in descriptor of the default speech model (bundled_model.json).
#include "common/strict_json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A companion file (licence, notice) stored beside the default model.
struct ExtraFile {
    std::string filename; // in the repository
    std::string dest;     // beside the model
    std::uint64_t size_bytes = 0;
    std::string sha256;
};

struct BundledModelDescriptor {
    std::string repo_id;
    std::string revision;
    std::string filename;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::string license;
    std::vector<ExtraFile> extra_files;

    // Reads a descriptor document; other keys than the seven (four per companion) are ignored.
    static common::json::JResult<BundledModelDescriptor> parse(std::string_view text);

    // The default model's registry id: repo_id "/" filename.
    std::string registry_id() const;
};

// The compiled-in descriptor, parsed on first use (concurrent first callers wait). A document that
// does not read ends the process: it is a fault of the build.
const BundledModelDescriptor& force_bundled_model_descriptor();

} // namespace corvane
