#include "settings/secret_box.h"

#include "brand/brand.h"
#include "common/base64.h"
#include "common/file_layer.h"
#include "common/files.h"
#include "common/log.h"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr std::string_view kPrefix = "enc:aes256gcm:";
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string system_error(int e) { return std::strerror(e); }

// Writes a new random key with mode 0600 and links it into place only when no key file exists,
// so two racing writers end up sharing one key.
common::Status create_key_file(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return common::err(fmt::format("Failed to create {}: {}", path.parent_path().string(), ec.message()));
    ::chmod(path.parent_path().c_str(), 0700);
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) return common::err("Failed to generate a settings key");
    fs::path tmp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return common::err(fmt::format("Failed to write {}: {}", tmp.string(), system_error(errno)));
    ::fchmod(fd, 0600);
    bool ok = ::write(fd, key, sizeof key) == ssize_t(sizeof key) && ::fsync(fd) == 0;
    int e = errno;
    OPENSSL_cleanse(key, sizeof key);
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return common::err(fmt::format("Failed to write {}: {}", tmp.string(), system_error(e)));
    }
    int rc = ::link(tmp.c_str(), path.c_str());
    e = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && e != EEXIST) return common::err(fmt::format("Failed to create {}: {}", path.string(), system_error(e)));
    // The key's name is on the disk before anything protected under it is stored.
    if (rc != 0) return {};
    if (auto synced = common::real_file_layer()->sync_dir(path.parent_path()); !synced)
        return common::err(fmt::format("Failed to sync {}: {}", path.parent_path().string(), synced.error()));
    return {};
}

} // namespace

SecretBox::SecretBox(common::Result<fs::path> key_file) {
    if (key_file) key_file_ = std::move(*key_file);
    else key_file_error_ = fmt::format("no place for the settings key file: {}", key_file.error());
}

SecretBox::~SecretBox() {
    if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

common::Result<fs::path> SecretBox::default_key_file() {
    auto data_home = common::xdg_data_home();
    if (!data_home) return data_home;
    return *data_home / (brand().identifier + "-keys") / "settings.key";
}

bool SecretBox::is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

common::Result<SecretBox::Key> SecretBox::load_key(bool create) {
    if (key_) return *key_;
    if (key_file_error_) return common::err(*key_file_error_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(key_file_, ec))) {
            if (!create) return common::err(fmt::format("The settings key file {} does not exist", key_file_.string()));
            if (auto made = create_key_file(key_file_); !made) return std::unexpected(made.error());
            continue;
        }
        auto bytes = common::read_regular_file(key_file_, common::kSmallFileCap, common::Links::Follow);
        if (!bytes) return std::unexpected(bytes.error().text);
        if (bytes->size() != Key{}.size()) {
            OPENSSL_cleanse(bytes->data(), bytes->size());
            std::string damaged = fmt::format("The settings key file {} is damaged", key_file_.string());
            if (!create) return common::err(damaged);
            // Keys protected under the damaged file cannot be read back anyway; keep it aside and
            // start a new key so that new secrets can still be stored.
            fs::path aside = key_file_;
            aside += fmt::format(".damaged-{}", std::chrono::system_clock::now().time_since_epoch().count());
            std::error_code ec;
            fs::rename(key_file_, aside, ec);
            if (ec) return common::err(fmt::format("{}: {}", damaged, ec.message()));
            common::log::warn(kLogTarget, "{}; moved it to {} and made a new key", damaged, aside.string());
            continue;
        }
        Key key{};
        std::memcpy(key.data(), bytes->data(), key.size());
        OPENSSL_cleanse(bytes->data(), bytes->size());
        key_ = key;
        OPENSSL_cleanse(key.data(), key.size());
        return *key_;
    }
    return common::err(fmt::format("Failed to create the settings key file {}", key_file_.string()));
}

common::Status SecretBox::make_key() {
    {
        std::lock_guard lock(mu_);
        if (key_) return {};
        if (key_file_error_) return common::err(*key_file_error_);
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(key_file_, ec)))
        if (auto made = create_key_file(key_file_); !made) return made;
    std::lock_guard lock(mu_);
    if (auto key = load_key(true); !key) return std::unexpected(key.error());
    return {};
}

common::Result<std::string> SecretBox::protect(std::string_view plain) {
    std::lock_guard lock(mu_);
    auto key = load_key(true);
    if (!key) return std::unexpected(key.error());
    std::string blob(kNonceLen + plain.size() + kTagLen, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(out, int(kNonceLen)) != 1) return common::err("Failed to generate a nonce");
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceLen), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), out) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                int(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out + kNonceLen + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen), out + kNonceLen + plain.size()) == 1;
    if (!ok) return common::err("Failed to encrypt a secret");
    return std::string(kPrefix) + common::base64_encode(std::string_view(reinterpret_cast<const char*>(out), blob.size()));
}

common::Result<std::string> SecretBox::unprotect(std::string_view stored) {
    if (!is_protected(stored)) return std::string(stored);
    auto blob = common::base64_decode(stored.substr(kPrefix.size()));
    if (!blob || blob->size() < kNonceLen + kTagLen) return common::err("The protected value is malformed");
    std::lock_guard lock(mu_);
    auto key = load_key(false);
    if (!key) return std::unexpected(key.error());
    const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
    const std::size_t clen = blob->size() - kNonceLen - kTagLen;
    std::string plain(clen, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    unsigned char tag[kTagLen];
    std::memcpy(tag, in + kNonceLen + clen, kTagLen);
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceLen), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), in) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceLen, int(clen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return common::err("The protected value does not open with this user's settings key");
    }
    return plain;
}

} // namespace corvane
