#pragma once
// Phrase packs: the JSON documents ("corvane.phrase-pack", schema 1) that carry 1 to 500 phrases
// with their provenance, from the pack site or a file; their validation into PhrasePack; and the
// error of a pack import with its text form "import:<code>|<detail>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

namespace corvane {

inline constexpr std::size_t MAX_PACK_BYTES = 262144;

enum class PackImportCode { BadLink, BadEncoding, TooLarge, HostNotAllowed, FetchFailed, BadPack };

struct PackImportError {
    PackImportCode code = PackImportCode::BadPack;
    std::string detail;
    // "import:{code}|{detail}", or "import:{code}" when the detail is empty.
    std::string to_string() const;
    bool operator==(const PackImportError&) const = default;
};
std::string_view code_name(PackImportCode code); // "bad_link", ...

template <class T>
using PackResult = std::expected<T, PackImportError>;

struct PackPhrase {
    std::string id;
    std::string key; // as written, no dot
    std::vector<std::string> aliases;
    std::string expansion; // line breaks folded to LF
    std::string license;
    std::string contributor;
    std::optional<std::string> attribution;
    std::uint64_t revision = 0;
    bool operator==(const PackPhrase&) const = default;
};

struct PhrasePack {
    std::string id;
    std::string version;
    std::vector<PackPhrase> phrases;
    bool operator==(const PhrasePack&) const = default;
};

// The whole pack text (UTF-8) to a validated pack; the first rule that fails is the error
// (too_large or bad_pack).
PackResult<PhrasePack> validate_raw_pack(std::string_view text);

// A free-text member: line breaks folded when allowed; controls, bidirectional overrides and
// U+FEFF refused; length counted in characters within [min_chars, max_chars].
PackResult<std::string> check_text_field(std::string_view path, std::string_view value, bool line_breaks_allowed,
                                         std::size_t min_chars, std::size_t max_chars);

// The first character a spoken trigger (a phrase's alias, a spoken field command) may not hold, or
// none: those no one-line text field may hold (check_text_field), and every invisible one
// (common::is_invisible: the format characters such as U+200B, U+200E, U+00AD, and the other
// default-ignorable ones such as U+034F and the Hangul fillers), which make a trigger look like
// another while no one can speak it.
std::optional<char32_t> first_refused_trigger_character(std::string_view text);

// An alias's characters, in a pack and in the phrase editor: the first one that
// first_refused_trigger_character finds is the error, named by `path`.
PackResult<void> check_alias_characters(std::string_view path, std::string_view alias);

} // namespace corvane
