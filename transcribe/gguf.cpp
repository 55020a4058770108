#include "gguf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace transcribe_impl {
namespace {

constexpr int kMaxDepth = 4;           // arrays of arrays of ... (the format allows nesting)
constexpr uint64_t kMaxKeyBytes = 65536;
// Longer arrays (a tokenizer's vocabulary, for example) are read past but not kept.
constexpr uint64_t kMaxKeptArray = 65536;

// The memory that kept metadata may take, counted per value as it is built (its record, its text
// and the entry of its key), so that a hostile file cannot make the reader allocate without bound.
class Budget {
public:
    explicit Budget(uint64_t bytes) : left_(bytes) {}
    bool take(uint64_t bytes) {
        if (bytes > left_) {
            exceeded_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    bool exceeded() const { return exceeded_; }

private:
    uint64_t left_;
    bool exceeded_ = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Reader {
public:
    Reader(std::FILE* f, uint64_t size) : f_(f), left_(size) {}

    uint64_t left() const { return left_; }

    bool bytes(void* out, uint64_t n) {
        if (n > left_) return false;
        if (n && std::fread(out, 1, n, f_) != n) return false;
        left_ -= n;
        return true;
    }
    template <class T>
    bool number(T& out) {
        unsigned char b[sizeof(T)];
        if (!bytes(b, sizeof(T))) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(b[i]) << (8 * i);
        if constexpr (sizeof(T) == 8) {
            std::memcpy(&out, &v, 8);
        } else {
            auto narrow = static_cast<std::conditional_t<sizeof(T) == 4, uint32_t,
                                                         std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>(v);
            std::memcpy(&out, &narrow, sizeof(T));
        }
        return true;
    }
    bool skip(uint64_t n) {
        if (n > left_) return false;
        if (n && std::fseek(f_, long(n), SEEK_CUR) != 0) return false;
        left_ -= n;
        return true;
    }
    bool string(std::string& out, uint64_t limit) {
        uint64_t n = 0;
        if (!number(n)) return false;
        if (n > left_ || n > limit) return false;
        out.resize(size_t(n));
        return bytes(out.data(), n);
    }

private:
    std::FILE* f_;
    uint64_t left_;
};

// Smallest encoded size of one element of the type, used to bound array counts.
uint64_t min_encoded_size(uint32_t type) {
    switch (GgufValue::Type(type)) {
    case GgufValue::Type::U8: case GgufValue::Type::I8: case GgufValue::Type::Bool: return 1;
    case GgufValue::Type::U16: case GgufValue::Type::I16: return 2;
    case GgufValue::Type::U32: case GgufValue::Type::I32: case GgufValue::Type::F32: return 4;
    case GgufValue::Type::U64: case GgufValue::Type::I64: case GgufValue::Type::F64: return 8;
    case GgufValue::Type::String: return 8;
    case GgufValue::Type::Array: return 12;
    }
    return 0;
}

bool skip_value(Reader& r, uint32_t type, int depth, std::string& why);

// Reads past `count` elements of an array (their number already checked against the file).
bool skip_elements(Reader& r, uint32_t elem, uint64_t count, int depth, std::string& why) {
    if (elem != uint32_t(GgufValue::Type::String) && elem != uint32_t(GgufValue::Type::Array)) {
        if (r.skip(min_encoded_size(elem) * count)) return true; // count <= left / size: no overflow
        why = "the file ends inside a value";
        return false;
    }
    for (uint64_t i = 0; i < count; ++i)
        if (!skip_value(r, elem, depth, why)) return false;
    return true;
}

enum class ArrayHeader { Read, Truncated, Refused };

// Reads an array's element type and count and checks them against the nesting limit and the bytes
// left; `why` names a refusal, a truncated header leaves it to the caller.
ArrayHeader read_array_header(Reader& r, int depth, uint32_t& elem, uint64_t& count, std::string& why) {
    if (depth >= kMaxDepth) { why = "arrays nested too deeply"; return ArrayHeader::Refused; }
    if (!r.number(elem) || !r.number(count)) return ArrayHeader::Truncated;
    uint64_t min = min_encoded_size(elem);
    if (min == 0) { why = "unknown array element type " + std::to_string(elem); return ArrayHeader::Refused; }
    if (count > r.left() / min) { why = "array longer than the file"; return ArrayHeader::Refused; }
    return ArrayHeader::Read;
}

// Reads past a value without keeping anything of it.
bool skip_value(Reader& r, uint32_t type, int depth, std::string& why) {
    using T = GgufValue::Type;
    switch (T(type)) {
    case T::String: {
        uint64_t n = 0;
        if (!r.number(n)) break;
        if (!r.skip(n)) break;
        return true;
    }
    case T::Array: {
        uint32_t elem = 0;
        uint64_t count = 0;
        if (ArrayHeader h = read_array_header(r, depth, elem, count, why); h != ArrayHeader::Read) {
            if (h == ArrayHeader::Truncated) break;
            return false;
        }
        return skip_elements(r, elem, count, depth + 1, why);
    }
    default: {
        uint64_t size = min_encoded_size(type);
        if (size == 0) { why = "unknown value type " + std::to_string(type); return false; }
        if (!r.skip(size)) break;
        return true;
    }
    }
    why = "the file ends inside a value";
    return false;
}

bool read_value(Reader& r, uint32_t type, int depth, GgufValue& out, Budget& budget, std::string& why) {
    using T = GgufValue::Type;
    out.type = T(type);
    if (!budget.take(sizeof(GgufValue))) return false;
    switch (T(type)) {
    case T::U8: { uint8_t v; if (!r.number(v)) break; out.value = uint64_t(v); return true; }
    case T::I8: { int8_t v; if (!r.number(v)) break; out.value = int64_t(v); return true; }
    case T::U16: { uint16_t v; if (!r.number(v)) break; out.value = uint64_t(v); return true; }
    case T::I16: { int16_t v; if (!r.number(v)) break; out.value = int64_t(v); return true; }
    case T::U32: { uint32_t v; if (!r.number(v)) break; out.value = uint64_t(v); return true; }
    case T::I32: { int32_t v; if (!r.number(v)) break; out.value = int64_t(v); return true; }
    case T::U64: { uint64_t v; if (!r.number(v)) break; out.value = v; return true; }
    case T::I64: { int64_t v; if (!r.number(v)) break; out.value = v; return true; }
    case T::F32: { float v; if (!r.number(v)) break; out.value = double(v); return true; }
    case T::F64: { double v; if (!r.number(v)) break; out.value = v; return true; }
    case T::Bool: {
        uint8_t v;
        if (!r.number(v)) break;
        if (v > 1) { why = "boolean value out of range"; return false; }
        out.value = v == 1;
        return true;
    }
    case T::String: {
        uint64_t n = 0;
        if (!r.number(n)) break;
        if (n > r.left()) break;
        if (!budget.take(n)) return false;
        std::string s(size_t(n), '\0');
        if (!r.bytes(s.data(), n)) break;
        out.value = std::move(s);
        return true;
    }
    case T::Array: {
        uint32_t elem = 0;
        uint64_t count = 0;
        if (ArrayHeader h = read_array_header(r, depth, elem, count, why); h != ArrayHeader::Read) {
            if (h == ArrayHeader::Truncated) break;
            return false;
        }
        std::vector<GgufValue> items;
        if (count > kMaxKeptArray) {
            // Read past (the file's sizes are still checked) and kept as an empty array.
            out.value = std::move(items);
            return skip_elements(r, elem, count, depth + 1, why);
        }
        if (!budget.take(count * sizeof(GgufValue))) return false; // count <= kMaxKeptArray
        items.resize(static_cast<size_t>(count));
        for (auto& item : items)
            if (!read_value(r, elem, depth + 1, item, budget, why)) return false;
        out.value = std::move(items);
        return true;
    }
    default:
        why = "unknown value type " + std::to_string(type);
        return false;
    }
    why = "the file ends inside a value";
    return false;
}

} // namespace

bool GgufValue::is_integer() const {
    return std::holds_alternative<uint64_t>(value) || std::holds_alternative<int64_t>(value);
}

std::optional<int64_t> GgufValue::as_i64() const {
    if (auto* u = std::get_if<uint64_t>(&value)) {
        if (*u > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(*u);
    }
    if (auto* i = std::get_if<int64_t>(&value)) return *i;
    return std::nullopt;
}

std::optional<uint32_t> GgufValue::as_u32() const {
    auto v = as_i64();
    if (!v || *v < 0 || *v > int64_t(UINT32_MAX)) return std::nullopt;
    return uint32_t(*v);
}

std::optional<bool> GgufValue::as_bool() const {
    if (auto* b = std::get_if<bool>(&value)) return *b;
    return std::nullopt;
}

const std::string* GgufValue::as_string() const { return std::get_if<std::string>(&value); }

const std::vector<GgufValue>* GgufValue::as_array() const { return std::get_if<std::vector<GgufValue>>(&value); }

const GgufValue* GgufFile::find(const std::string& key) const {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
}

std::variant<GgufFile, GgufError> read_gguf(const std::string& path, const std::vector<std::string>& kept_prefixes,
                                            uint64_t budget_bytes) {
    // Opened without waiting (a FIFO named like a model must not hang the load) and checked on the
    // descriptor, so the file read is the file checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return GgufError{GgufFailure::NotFound, std::strerror(errno)};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return GgufError{GgufFailure::NotGguf, "not a regular file"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "rb"));
    if (!f) {
        ::close(fd);
        return GgufError{GgufFailure::NotFound, std::strerror(errno)};
    }
    Reader r(f.get(), uint64_t(st.st_size));
    Budget budget(budget_bytes);
    auto kept = [&](const std::string& key) {
        for (const auto& p : kept_prefixes)
            if (key.compare(0, p.size(), p) == 0) return true;
        return false;
    };
    auto over_budget = [&] {
        return GgufError{GgufFailure::TooLarge, "the model's metadata needs more than " +
                                                    std::to_string(budget_bytes >> 20) + " MiB of memory"};
    };

    char magic[4];
    if (!r.bytes(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0)
        return GgufError{GgufFailure::NotGguf, "not a GGUF file"};

    GgufFile file;
    if (!r.number(file.version)) return GgufError{GgufFailure::Corrupt, "the GGUF header is cut short"};
    if (file.version != 2 && file.version != 3)
        return GgufError{GgufFailure::Corrupt, "unsupported GGUF version " + std::to_string(file.version)};
    uint64_t kv_count = 0;
    if (!r.number(file.tensor_count) || !r.number(kv_count))
        return GgufError{GgufFailure::Corrupt, "the GGUF header is cut short"};
    // A key/value entry takes at least 8 (key length) + 4 (type) + 1 bytes.
    if (kv_count > r.left() / 13) return GgufError{GgufFailure::Corrupt, "more metadata entries than the file holds"};

    for (uint64_t i = 0; i < kv_count; ++i) {
        std::string key;
        if (!r.string(key, kMaxKeyBytes))
            return GgufError{GgufFailure::Corrupt, "metadata entry " + std::to_string(i) + " has a broken key"};
        uint32_t type = 0;
        if (!r.number(type)) return GgufError{GgufFailure::Corrupt, "the file ends inside metadata entry '" + key + "'"};
        std::string why;
        if (!kept(key)) {
            // What the library does not use is read past by its sizes and never held.
            if (!skip_value(r, type, 0, why)) return GgufError{GgufFailure::Corrupt, "metadata entry '" + key + "': " + why};
            continue;
        }
        GgufValue value;
        if (!budget.take(key.size() + 64) || !read_value(r, type, 0, value, budget, why)) {
            if (budget.exceeded()) return over_budget();
            return GgufError{GgufFailure::Corrupt, "metadata entry '" + key + "': " + why};
        }
        if (!file.metadata.emplace(key, std::move(value)).second)
            return GgufError{GgufFailure::Corrupt, "metadata key '" + key + "' appears twice"};
    }
    return file;
}

} // namespace transcribe_impl
