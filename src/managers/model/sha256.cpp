#include "managers/model/sha256.h"

#include "common/files.h"
#include "common/log.h"
#include "common/unicode.h"

#include <openssl/evp.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace corvane {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

common::Result<std::string> sha256_hex_of_fd(int fd, std::size_t block) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buf(block);
    Sha256 h;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::err(std::strerror(errno));
        }
        if (n == 0) break;
        h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return h.finish_hex();
}

common::Status verify_model_sha256(const std::filesystem::path& path, const std::optional<std::string>& expected,
                                   std::string_view model_id) {
    if (!expected) return {};
    common::Result<std::string> actual = common::err("");
    if (auto file = common::open_regular_file(path, common::Links::Refuse)) {
        actual = sha256_hex_of_fd(file->fd(), 64 * 1024);
    } else {
        const auto& e = file.error();
        actual = common::err(e.os_error ? std::strerror(e.os_error) : e.text);
    }
    if (!actual) {
        ::unlink(path.c_str());
        return common::err(fmt::format("Failed to verify download for model {}: {}. Please retry.", model_id, actual.error()));
    }
    if (!common::equal_ignoring_ascii_case(*actual, *expected)) {
        common::log::warn(kLogTarget, "SHA256 mismatch for model {}: expected {}, got {}", model_id, *expected, *actual);
        ::unlink(path.c_str());
        return common::err(fmt::format("Download verification failed for model {}: file is corrupt. Please retry.", model_id));
    }
    common::log::info(kLogTarget, "SHA256 verified for model {}", model_id);
    return {};
}

} // namespace corvane
