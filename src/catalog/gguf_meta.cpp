#include "catalog/gguf_meta.h"

#include "common/unicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::uint64_t kMaxPairs = 1'000'000;
constexpr std::uint64_t kMaxString = 67'108'864;
constexpr std::uint64_t kMaxArray = 16'777'216;
constexpr std::uint64_t kMaxStoredArray = 4096;
constexpr std::size_t kStoredArrayReserve = 1024;

enum Type : std::uint32_t {
    U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7, String = 8, Array = 9, U64 = 10,
    I64 = 11, F64 = 12,
};

constexpr std::array<std::string_view, 7> kWanted = {
    "general.architecture",     "general.name",            "general.languages",          "stt.variant",
    "stt.capability.streaming", "stt.capability.translate", "stt.capability.lang_detect"};

constexpr std::array<std::string_view, 19> kSupported = {
    "whisper", "parakeet", "moonshine", "moonshine_streaming", "sensevoice", "gigaam", "canary",
    "canary_qwen", "cohere", "cohere_asr", "granite", "granite_nar", "granite_speech", "granite_speech_nar",
    "voxtral", "voxtral_realtime", "qwen3_asr", "funasr_nano", "medasr"};

// Size of a fixed-size value type; 0 for strings, arrays and unknown types.
std::uint64_t fixed_size(std::uint32_t type) {
    switch (type) {
    case U8: case I8: case Bool: return 1;
    case U16: case I16: return 2;
    case U32: case I32: case F32: return 4;
    case U64: case I64: case F64: return 8;
    default: return 0;
    }
}

struct Value {
    std::uint32_t type = U8;
    std::uint64_t bits = 0; // the little-endian integer of a fixed-size value
    std::string text;
    std::vector<Value> items;
    std::uint32_t element_type = U8;
};

// Thrown inside the parser only; turned into the outcome at the top.
struct NeedMore {
    std::uint64_t offset;
};
struct Fail {
    const char* text;
};

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : b_(bytes) {}

    std::uint64_t pos() const { return pos_; }

    // Makes sure `n` bytes from the current offset are in the window.
    void need(std::uint64_t n) const {
        if (n > UINT64_MAX - pos_) throw Fail{"length overflow"};
        if (pos_ + n > b_.size()) throw NeedMore{pos_ + n};
    }
    void skip(std::uint64_t n) {
        need(n);
        pos_ += n;
    }
    std::uint64_t uint(std::uint64_t size) {
        need(size);
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < size; ++i) v |= std::uint64_t(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
        pos_ += size;
        return v;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    std::uint64_t u64() { return uint(8); }
    std::uint64_t string_length() {
        std::uint64_t len = u64();
        if (len > kMaxString) throw Fail{"string length too large"};
        return len;
    }
    std::string_view raw_string() {
        std::uint64_t len = string_length();
        need(len);
        std::string_view s = b_.substr(pos_, len);
        pos_ += len;
        return s;
    }
    void skip_string() { skip(string_length()); }

private:
    std::string_view b_;
    std::uint64_t pos_ = 0;
};

Value parse_value(Cursor& c, std::uint32_t type, bool top_level) {
    Value v;
    v.type = type;
    if (type > F64) throw Fail{"unknown value type"};
    if (type == String) {
        v.text = common::utf8_lossy(c.raw_string());
    } else if (type == Array) {
        if (!top_level) throw Fail{"nested arrays are not allowed"};
        v.element_type = c.u32();
        std::uint64_t count = c.u64();
        if (v.element_type == Array) throw Fail{"nested arrays are not allowed"};
        if (count > kMaxArray) throw Fail{"array length too large"};
        if (count > kMaxStoredArray) throw Fail{"stored array length too large"};
        v.items.reserve(std::min<std::uint64_t>(count, kStoredArrayReserve));
        for (std::uint64_t i = 0; i < count; ++i) v.items.push_back(parse_value(c, v.element_type, false));
    } else {
        v.bits = c.uint(fixed_size(type));
    }
    return v;
}

void skip_value(Cursor& c, std::uint32_t type) {
    if (type > F64) throw Fail{"unknown value type"};
    if (type == String) return c.skip_string();
    if (type != Array) return c.skip(fixed_size(type));
    std::uint32_t element = c.u32();
    std::uint64_t count = c.u64();
    if (element == Array) throw Fail{"nested arrays are not allowed"};
    if (count > kMaxArray) throw Fail{"array length too large"};
    if (element > F64) throw Fail{"unknown array element type"};
    if (element == String) {
        for (std::uint64_t i = 0; i < count; ++i) c.skip_string();
        return;
    }
    std::uint64_t size = fixed_size(element);
    if (count != 0 && size > UINT64_MAX / count) throw Fail{"length overflow"};
    c.skip(count * size);
}

// Capability rule: a boolean gives itself; 8- and 32-bit integers give "not zero"; anything else nothing.
std::optional<bool> capability(const std::optional<Value>& v) {
    if (!v) return std::nullopt;
    switch (v->type) {
    case Bool: case U8: case I8: case U32: case I32: return v->bits != 0;
    default: return std::nullopt;
    }
}

std::optional<std::string> text_of(const std::optional<Value>& v) {
    if (!v || v->type != String) return std::nullopt;
    return v->text;
}

GgufModelMeta build(std::array<std::optional<Value>, 7>& stored) {
    GgufModelMeta m;
    m.architecture = text_of(stored[0]);
    m.name = text_of(stored[1]);
    if (stored[2] && stored[2]->type == Array) {
        std::vector<std::string> langs;
        bool all_text = true;
        for (auto& item : stored[2]->items) {
            if (item.type != String) {
                all_text = false;
                break;
            }
            langs.push_back(std::move(item.text));
        }
        if (all_text) m.languages = std::move(langs);
    }
    m.variant = text_of(stored[3]);
    m.supports_streaming = capability(stored[4]);
    m.supports_translation = capability(stored[5]);
    m.supports_language_detection = capability(stored[6]);
    m.compatible = m.architecture && is_supported_gguf_architecture(*m.architecture);
    return m;
}

} // namespace

bool is_supported_gguf_architecture(std::string_view architecture) {
    return std::find(kSupported.begin(), kSupported.end(), architecture) != kSupported.end();
}

namespace {

// The parse of a prefix, stopping once every wanted key is stored or, when `architecture_only`,
// once the architecture is.
GgufPrefixParse parse_prefix(std::string_view bytes, bool architecture_only) {
    GgufPrefixParse out;
    try {
        Cursor c(bytes);
        c.need(4);
        if (bytes.substr(0, 4) != "GGUF") throw Fail{"bad magic"};
        c.skip(4);
        std::uint32_t version = c.u32();
        if (version != 2 && version != 3) throw Fail{"unsupported version"};
        c.u64(); // tensor count
        std::uint64_t pairs = c.u64();
        if (pairs > kMaxPairs) throw Fail{"too many key/value pairs"};
        std::array<std::optional<Value>, 7> stored;
        std::size_t found = 0;
        auto done = [&] { return architecture_only ? stored[0].has_value() : found == kWanted.size(); };
        for (std::uint64_t i = 0; i < pairs && !done(); ++i) {
            std::string_view key = c.raw_string();
            std::uint32_t type = c.u32();
            auto it = std::find(kWanted.begin(), kWanted.end(), key);
            if (it == kWanted.end()) {
                skip_value(c, type);
                continue;
            }
            auto& slot = stored[static_cast<std::size_t>(it - kWanted.begin())];
            if (!slot) ++found;
            slot = parse_value(c, type, true);
        }
        out.outcome = GgufPrefixParse::Outcome::Done;
        out.meta = build(stored);
    } catch (const NeedMore& n) {
        out.outcome = GgufPrefixParse::Outcome::NeedMore;
        out.needed = n.offset;
    } catch (const Fail& f) {
        out.outcome = GgufPrefixParse::Outcome::Failed;
        out.error = f.text;
    }
    return out;
}

} // namespace

GgufPrefixParse parse_gguf_prefix(std::string_view bytes) { return parse_prefix(bytes, false); }

namespace {

// Reads up to `window` bytes from the start of the file. nullopt on an open or read error.
struct Prefix {
    std::string bytes;
    bool ended = false; // the file ended before the window was full
};

std::optional<Prefix> read_prefix(const std::filesystem::path& path, std::uint64_t window, common::Links links) {
    auto file = common::open_regular_file(path, links);
    if (!file) return std::nullopt;
    const int fd = file->fd();
    Prefix p;
    p.bytes.assign(static_cast<std::size_t>(window), '\0');
    std::size_t filled = 0;
    while (filled < p.bytes.size()) {
        ssize_t n = ::read(fd, p.bytes.data() + filled, p.bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) {
            p.ended = true;
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    p.bytes.resize(filled);
    return p;
}

// The file's prefix parsed in a growing window; the empty result on any failure.
GgufModelMeta read_meta(const std::filesystem::path& path, common::Links links, bool architecture_only) {
    std::uint64_t window = kGgufInitialWindow;
    while (true) {
        auto prefix = read_prefix(path, window, links);
        if (!prefix) return {};
        auto parsed = parse_prefix(prefix->bytes, architecture_only);
        if (parsed.outcome == GgufPrefixParse::Outcome::Done) return std::move(parsed.meta);
        if (parsed.outcome == GgufPrefixParse::Outcome::Failed || prefix->ended) return {};
        std::uint64_t next = std::min(std::max(window * 2, parsed.needed), kGgufMaxWindow);
        if (next <= window) return {};
        window = next;
    }
}

} // namespace

GgufModelMeta GgufModelMeta::read(const std::filesystem::path& path, common::Links links) {
    return read_meta(path, links, false);
}

std::optional<std::string> read_gguf_architecture(const std::filesystem::path& path, common::Links links) {
    return read_meta(path, links, true).architecture;
}

} // namespace corvane
