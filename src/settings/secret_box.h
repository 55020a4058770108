#pragma once
// Protection of secrets stored in the settings file (post-processing API keys): AES-256-GCM under a
// random 32-byte per-user key kept in a file of mode 0600. The key file lives under the XDG data
// home in a folder of its own, outside the application data folder and outside any portable Data
// folder, so a copied settings file never carries the means to read its keys.
//
// Protected form: "enc:aes256gcm:" followed by base64 of nonce (12 bytes), cipher text and tag
// (16 bytes). Anything else is a plain value.
#include "common/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class SecretBox {
public:
    // An error in place of the path (no home folder to keep it in) makes every protection fail
    // with that error.
    explicit SecretBox(common::Result<std::filesystem::path> key_file);
    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    // $XDG_DATA_HOME/<brand identifier>-keys/settings.key; an error when the data home is unknown.
    static common::Result<std::filesystem::path> default_key_file();
    static bool is_protected(std::string_view stored);

    // Creates the key file on first use (a damaged one is moved aside first).
    common::Result<std::string> protect(std::string_view plain);
    // Makes the key file when there is none and loads the key, as protect's first use does; the
    // new file is written and synced without the box's lock held, so that no one waits on it for
    // the disk.
    common::Status make_key();
    // Fails when the key file is missing or damaged, or the value was protected under another key.
    common::Result<std::string> unprotect(std::string_view stored);

    const std::filesystem::path& key_file() const { return key_file_; }

private:
    using Key = std::array<unsigned char, 32>;
    common::Result<Key> load_key(bool create);

    std::filesystem::path key_file_;
    std::optional<std::string> key_file_error_; // why there is no key file path
    std::mutex mu_;
    std::optional<Key> key_;
};

} // namespace corvane
