#pragma once
// The key/value metadata at the front of a GGUF model file (versions 2 and 3): architecture, name,
// languages and capabilities. Only a bounded prefix of the file is read, never the tensor data.
#include "common/files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct GgufModelMeta {
    std::optional<std::string> architecture;              // "general.architecture"
    std::optional<std::string> name;                      // "general.name", as stored
    std::optional<std::string> variant;                   // "stt.variant"
    std::optional<std::vector<std::string>> languages;    // "general.languages"
    std::optional<bool> supports_streaming;               // "stt.capability.streaming"
    std::optional<bool> supports_translation;             // "stt.capability.translate"
    std::optional<bool> supports_language_detection;      // "stt.capability.lang_detect"
    bool compatible = false; // the architecture is one the native speech library runs

    // Never fails: a file that cannot be read, for whatever reason, gives the empty result.
    // links: whether the path may be a link (the hub cache's snapshot files are).
    static GgufModelMeta read(const std::filesystem::path& path, common::Links links = common::Links::Refuse);

    bool operator==(const GgufModelMeta&) const = default;
};

// Only the file's "general.architecture", read with the same window and limits as
// GgufModelMeta::read but stopping at that key, so what follows it (a model's own nested arrays,
// say) does not matter. None when the file cannot be read that far or names no architecture.
std::optional<std::string> read_gguf_architecture(const std::filesystem::path& path,
                                                  common::Links links = common::Links::Refuse);

// Whether the native speech library runs this architecture (exact, case-sensitive).
bool is_supported_gguf_architecture(std::string_view architecture);

// One parse of a file prefix. Exposed for tests of the limits.
struct GgufPrefixParse {
    enum class Outcome { Done, NeedMore, Failed };
    Outcome outcome = Outcome::Failed;
    std::uint64_t needed = 0; // NeedMore: the offset the parser needed bytes up to
    std::string error;        // Failed: what was wrong
    GgufModelMeta meta;       // Done
};
GgufPrefixParse parse_gguf_prefix(std::string_view bytes);

// The reader's window: it starts here, doubles (or grows to what the parser needs) and stops at the cap.
inline constexpr std::uint64_t kGgufInitialWindow = 65536;
inline constexpr std::uint64_t kGgufMaxWindow = 16777216;

} // namespace corvane
