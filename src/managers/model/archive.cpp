#include "managers/model/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/core.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace corvane {

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

std::string archive_text(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string(fallback);
}

// A write step's outcome. The disk writer reports a failed write (a full disk, a file-size limit)
// as ARCHIVE_WARN, so anything but ARCHIVE_OK fails the archive, with the system's reason.
common::Status written(archive* out, int result) {
    if (result == ARCHIVE_OK) return {};
    std::string text = archive_text(out, "write error");
    if (const int code = archive_errno(out); code > 0) text = fmt::format("{}: {}", text, std::strerror(code));
    return common::err(std::move(text));
}

// Modes as the archive gives them, without set-id and sticky bits, and never locking the owner
// out: a folder can always be entered and listed, a file read and written.
mode_t installed_mode(archive_entry* entry) {
    const mode_t perm = archive_entry_perm(entry) & 0777;
    return archive_entry_filetype(entry) == AE_IFDIR ? perm | 0700 : perm | 0600;
}

// A name that stays inside the destination: relative, and no part is "..".
common::Status check_entry_name(std::string_view name) {
    if (name.empty()) return common::err("an entry has no name");
    if (name.front() == '/') return common::err(fmt::format("entry {} has an absolute path", name));
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return common::err(fmt::format("entry {} leaves the archive's folder", name));
        start = end + 1;
    }
    return {};
}

// Only plain files and folders are unpacked.
common::Status check_entry_kind(archive_entry* entry, std::string_view name) {
    if (archive_entry_hardlink(entry)) return common::err(fmt::format("entry {} is a hard link", name));
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFREG || type == AE_IFDIR) return {};
    if (type == AE_IFLNK) return common::err(fmt::format("entry {} is a symbolic link", name));
    return common::err(fmt::format("entry {} is not a plain file or folder", name));
}

common::Status copy_data(archive* in, archive* out) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return common::err(archive_text(in, "read error"));
        if (auto st = written(out, static_cast<int>(archive_write_data_block(out, block, size, offset))); !st) return st;
    }
}

// One entry, checked, renamed under `dest` and written.
common::Status unpack_entry(archive* in, archive* out, archive_entry* entry, const fs::path& dest) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (auto st = check_entry_name(name); !st) return st;
    if (auto st = check_entry_kind(entry, name); !st) return st;
    archive_entry_set_pathname(entry, (dest / name).c_str());
    archive_entry_set_perm(entry, installed_mode(entry));
    if (auto st = written(out, archive_write_header(out, entry)); !st) return st;
    if (archive_entry_filetype(entry) == AE_IFREG)
        if (auto st = copy_data(in, out); !st) return st;
    return written(out, archive_write_finish_entry(out));
}

} // namespace

common::Status extract_tar_gz(const fs::path& archive_path, const fs::path& dest_dir, common::FileLayer& files) {
    std::error_code ec;
    // Names are written below the folder's real path, so no link in the path is ever followed.
    const fs::path dest = fs::canonical(dest_dir, ec);
    if (ec) return common::err(ec.message());

    Reader in(archive_read_new());
    Writer out(archive_write_disk_new());
    if (!in || !out) return common::err("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // The destination is absolute, so absolute names are refused by check_entry_name instead of
    // ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return common::err(archive_text(in.get(), "cannot open the archive"));

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return common::err(archive_text(in.get(), "read error"));
        if (auto st = unpack_entry(in.get(), out.get(), entry, dest); !st) return st;
    }
    if (auto st = written(out.get(), archive_write_close(out.get())); !st) return st;
    return common::sync_tree(files, dest);
}

} // namespace corvane
