#include "managers/model/download_room.h"

#include <fmt/core.h>

namespace corvane {

std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", double(bytes) / 1e9);
    if (bytes >= 1'000'000) return fmt::format("{:.1f} MB", double(bytes) / 1e6);
    if (bytes >= 1'000) return fmt::format("{:.1f} KB", double(bytes) / 1e3);
    return fmt::format("{} bytes", bytes);
}

namespace {

// The most bytes a download of the model may hold: its size in the model table with a margin.
std::optional<std::uint64_t> size_limit(const ModelInfo& info) {
    if (info.size_mb == 0) return std::nullopt;
    const std::uint64_t expected = info.size_mb << 20;
    return expected + expected / 4 + (std::uint64_t(1) << 20);
}

} // namespace

DownloadRoom::DownloadRoom(const ModelInfo& info) : model_id_(info.id), limit_(size_limit(info)) {}

common::Status DownloadRoom::check(common::FileLayer& files, const std::filesystem::path& folder, std::uint64_t total,
                                   std::uint64_t have) const {
    if (total == 0) return {};
    if (exceeds(total))
        return common::err(fmt::format("The server announced {} for model {}, far more than the model's size; "
                                       "nothing was downloaded",
                                       size_text(total), model_id_));
    const std::uint64_t needed = total - std::min(have, total);
    auto free = files.free_space(folder);
    if (free && needed > *free)
        return common::err(fmt::format("Not enough disk space to download model {}: {} needed, {} free", model_id_,
                                       size_text(needed), size_text(*free)));
    return {};
}

std::string DownloadRoom::exceeded_text() const {
    return fmt::format("The server sent more than the model's size for model {}", model_id_);
}

std::string DownloadRoom::no_room_text(std::uint64_t needed) const {
    return fmt::format("Not enough disk space to download model {}: {} needed. The partial download was removed.",
                       model_id_, size_text(needed));
}

} // namespace corvane
