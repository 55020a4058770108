#pragma once
// Unpacking the gzip-compressed tar archive of a folder model.
#include "common/file_layer.h"
#include "common/result.h"

#include <filesystem>

namespace corvane {

// Unpacks `archive` into the existing folder `dest`, then syncs what it wrote. Only plain files and
// folders are written: a link, hard link, device, FIFO or socket entry, an absolute name or a name
// with a ".." part fails the whole archive, and so does any write that fails (a full disk, a
// file-size limit). Owners are not restored, set-id bits are dropped, and the owner keeps the
// right to enter folders and to read and write files.
// The error is the reason alone (the caller words the failure).
common::Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                              common::FileLayer& files);

} // namespace corvane
