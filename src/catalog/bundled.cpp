#include "catalog/bundled.h"

#include "common/embedded.h"
#include "common/fatal.h"

#include <fmt/core.h>

#include <array>

VEMTRA_EMBEDDED_TEXT(bundled_model_json)

namespace corvane {

using common::json::JResult;
using common::json::JStatus;
using common::json::Node;
using common::json::RecordSpec;

namespace {

JStatus read_extra(const Node& n, ExtraFile& f) {
    static constexpr std::array<std::string_view, 4> keys = {"filename", "dest", "size_bytes", "sha256"};
    return common::json::read_record(n, RecordSpec{"ExtraFile", keys, false}, [&](std::size_t i, const Node& v) -> JStatus {
        switch (i) {
        case 0: return common::json::store(common::json::read_string(v), f.filename);
        case 1: return common::json::store(common::json::read_string(v), f.dest);
        case 2: return common::json::store(common::json::read_unsigned(v, UINT64_MAX, "u64"), f.size_bytes);
        default: return common::json::store(common::json::read_string(v), f.sha256);
        }
    });
}

} // namespace

JResult<BundledModelDescriptor> BundledModelDescriptor::parse(std::string_view doc) {
    auto root = common::json::parse(doc);
    if (!root) return std::unexpected(root.error());
    BundledModelDescriptor s;
    static constexpr std::array<std::string_view, 7> keys = {"repo_id", "revision", "filename", "size_bytes",
                                                             "sha256",  "license",  "extra_files"};
    auto r = common::json::read_record(*root, RecordSpec{"BundledModelDescriptor", keys, false}, [&](std::size_t i, const Node& v) -> JStatus {
        switch (i) {
        case 0: return common::json::store(common::json::read_string(v), s.repo_id);
        case 1: return common::json::store(common::json::read_string(v), s.revision);
        case 2: return common::json::store(common::json::read_string(v), s.filename);
        case 3: return common::json::store(common::json::read_unsigned(v, UINT64_MAX, "u64"), s.size_bytes);
        case 4: return common::json::store(common::json::read_string(v), s.sha256);
        case 5: return common::json::store(common::json::read_string(v), s.license);
        default: return common::json::read_list(v, s.extra_files, read_extra);
        }
    });
    if (!r) return std::unexpected(r.error());
    return s;
}

std::string BundledModelDescriptor::registry_id() const { return fmt::format("{}/{}", repo_id, filename); }

const BundledModelDescriptor& force_bundled_model_descriptor() {
    static const BundledModelDescriptor descriptor = [] {
        auto parsed = BundledModelDescriptor::parse(bundled_model_json_text());
        if (!parsed)
            common::fatal(fmt::format("bundled_model.json is valid and matches BundledModelDescriptor: {}", parsed.error().to_string()));
        return std::move(*parsed);
    }();
    return descriptor;
}

} // namespace corvane
