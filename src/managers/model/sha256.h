#pragma once
// SHA-256 of downloaded files, streamed through one buffer (OpenSSL EVP), and the check of a
// directly downloaded model file against the digest its source names.
#include "common/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view bytes);

// Reads the open file from its current position to its end in blocks of `block` bytes; the read
// error's system text on failure.
common::Result<std::string> sha256_hex_of_fd(int fd, std::size_t block);

// The check of a finished download: without `expected` it succeeds at once and reads nothing;
// otherwise the file's digest (64 KiB blocks, lower-case hex) must equal `expected`, ignoring ASCII
// case (common::equal_ignoring_ascii_case, the one comparison of digests).
// A mismatch or a read failure deletes the file. Errors: "Download verification failed for model
// {}: file is corrupt. Please retry." and "Failed to verify download for model {}: {}. Please retry.".
common::Status verify_model_sha256(const std::filesystem::path& path, const std::optional<std::string>& expected,
                                   std::string_view model_id);

} // namespace corvane
