#pragma once
// Unpacking the gzip-compressed tar archive of a folder model.
#include "common/file_layer.h"
#include "common/result.h"

#include <filesystem>

namespace corvane {

// Unpacks `archive` into the existing folder `dest`, then syncs what it wrote. Only plain files and
// folders are written: a link, hard link, device, FIFO or socket entry, an absolute name or a name
// with a ".." part fails the whole archive. Owners are not restored and set-id bits are dropped.
// The error is the reason alone (the caller words the failure).
common::Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                              common::FileLayer& files);

} // namespace corvane
