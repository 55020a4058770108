#pragma once
// Builds GGUF metadata byte by byte for the reader's tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace gguf_test {

enum Type : std::uint32_t {
    U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7, String = 8, Array = 9, U64 = 10,
    I64 = 11, F64 = 12,
};

class Builder {
public:
    explicit Builder(std::uint64_t pairs, std::uint32_t version = 3) {
        bytes_ = "GGUF";
        u32(version);
        u64(0); // tensors
        u64(pairs);
    }
    Builder& u8(std::uint8_t v) { return raw(&v, 1); }
    Builder& u16(std::uint16_t v) { return le(v, 2); }
    Builder& u32(std::uint32_t v) { return le(v, 4); }
    Builder& u64(std::uint64_t v) { return le(v, 8); }
    Builder& str(std::string_view s) {
        u64(s.size());
        bytes_.append(s);
        return *this;
    }
    Builder& key(std::string_view k, std::uint32_t type) { return str(k).u32(type); }
    Builder& text(std::string_view k, std::string_view v) { return key(k, String).str(v); }
    Builder& boolean(std::string_view k, bool v) { return key(k, Bool).u8(v ? 1 : 0); }
    Builder& strings(std::string_view k, const std::vector<std::string>& items) {
        key(k, Array).u32(String).u64(items.size());
        for (const auto& s : items) str(s);
        return *this;
    }
    // The seven keys the reader wants, with plain values.
    Builder& all_wanted(std::string_view arch = "whisper") {
        return text("general.architecture", arch)
            .text("general.name", "Test Model")
            .strings("general.languages", {"en", "zh-Hans"})
            .text("stt.variant", "base")
            .boolean("stt.capability.streaming", true)
            .boolean("stt.capability.translate", false)
            .boolean("stt.capability.lang_detect", true);
    }
    Builder& raw(const void* p, std::size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }
    void write(const std::filesystem::path& path) const {
        std::ofstream(path, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    Builder& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

} // namespace gguf_test
