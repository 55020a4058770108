// A reader of the header and metadata of GGUF files (versions 2 and 3). Tensor data is not read.
// Every size read from the file is checked against what is left of the file before it sizes a
// buffer, so a damaged or hostile file fails with an error instead of a huge allocation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace transcribe_impl {

struct GgufValue {
    enum class Type : uint32_t {
        U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7,
        String = 8, Array = 9, U64 = 10, I64 = 11, F64 = 12,
    };
    Type type = Type::U8;
    std::variant<uint64_t, int64_t, double, bool, std::string, std::vector<GgufValue>> value;

    bool is_integer() const;
    // The value as an unsigned 32-bit number when it is an integer in range.
    std::optional<uint32_t> as_u32() const;
    std::optional<int64_t> as_i64() const;
    std::optional<bool> as_bool() const;
    const std::string* as_string() const;
    const std::vector<GgufValue>* as_array() const;
};

struct GgufFile {
    uint32_t version = 0;
    uint64_t tensor_count = 0;
    std::map<std::string, GgufValue> metadata;

    const GgufValue* find(const std::string& key) const;
};

enum class GgufFailure {
    NotFound,   // the file cannot be opened
    NotGguf,    // no GGUF magic, or not a regular file
    Corrupt,    // sizes or types that break the format, or a file cut short
    TooLarge,   // the metadata to keep needs more memory than the budget
};

struct GgufError {
    GgufFailure failure;
    std::string message;
};

// The memory that the metadata kept from one file may take.
inline constexpr uint64_t kGgufMetadataBudget = 16ull << 20;

// Reads the header and the metadata entries whose keys begin with one of `kept_prefixes`; the other
// entries are read past by their sizes and not kept. Kept values (with their keys) share
// budget_bytes of memory; a file that needs more fails with TooLarge.
std::variant<GgufFile, GgufError> read_gguf(const std::string& path, const std::vector<std::string>& kept_prefixes,
                                            uint64_t budget_bytes = kGgufMetadataBudget);

} // namespace transcribe_impl
