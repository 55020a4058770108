#pragma once
// The room rules every model download follows, the direct address's and the hub's: the length a
// server announces must fit the model table's size (with a margin) and the free space before
// anything is written; a body may not grow past the table's size; and a write that finds no room
// removes the partial file and names the room the file needs.
#include "catalog/model_info.h"
#include "common/file_layer.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// "10.0 GB", "512.0 MB", "12.3 KB", "900 bytes" (decimal units, as disk sizes are shown).
std::string size_text(std::uint64_t bytes);

class DownloadRoom {
public:
    // The model's room: its size in the model table with a margin; no limit when the table gives no
    // size.
    explicit DownloadRoom(const ModelInfo& info);

    // Before anything is written: `total` announced bytes, `have` of them already in the partial
    // file in `folder`. The error says which rule refused them.
    common::Status check(common::FileLayer& files, const std::filesystem::path& folder, std::uint64_t total,
                         std::uint64_t have) const;
    // Whether `bytes` received are more than the model can be.
    bool exceeds(std::uint64_t bytes) const { return limit_ && bytes > *limit_; }
    std::string exceeded_text() const;
    // A write found no room and the partial file was removed; the file needs `needed` bytes.
    std::string no_room_text(std::uint64_t needed) const;

private:
    std::string model_id_;
    std::optional<std::uint64_t> limit_;
};

} // namespace corvane
