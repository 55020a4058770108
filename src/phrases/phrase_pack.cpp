#include "phrases/phrase_pack.h"

#include "phrases/phrase_checks.h"

#include "common/rfc3339.h"
#include "common/strict_json.h"
#include "common/unicode.h"
#include "common/url.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace corvane {

namespace {

namespace j = common::json;

constexpr std::string_view kFormat = "corvane.phrase-pack";

PackImportError bad_pack(std::string detail) { return {PackImportCode::BadPack, std::move(detail)}; }

// ---- the document -------------------------------------------------------------------------

struct RawPlaceholder {
    std::string name, type;
    std::optional<std::vector<std::string>> options;
};
struct RawProvenance {
    std::string license, contributor;
    std::optional<std::string> source_url;
    std::string reviewed_at;
    std::optional<std::string> attribution;
};
struct RawPhrase {
    std::string id;
    std::uint64_t revision = 0;
    std::string key;
    std::vector<std::string> aliases;
    std::string expansion;
    std::optional<std::vector<RawPlaceholder>> placeholders;
    RawProvenance provenance;
};
struct RawPack {
    std::string format;
    std::uint64_t schema_version = 0;
    std::string id, version;
    std::optional<std::string> created_at;
    std::vector<RawPhrase> phrases;
};

constexpr std::array<std::string_view, 3> kPlaceholderFields = {"name", "type", "options"};
constexpr std::array<std::string_view, 5> kProvenanceFields = {"license", "contributor", "sourceUrl", "reviewedAt", "attribution"};
constexpr std::array<std::string_view, 7> kPhraseFields = {"id", "revision", "key", "aliases", "expansion", "placeholders", "provenance"};
constexpr std::array<std::string_view, 6> kPackFields = {"format", "schemaVersion", "id", "version", "createdAt", "phrases"};

j::JResult<std::uint64_t> read_u64(const j::Node& n) { return j::read_unsigned(n, UINT64_MAX, "u64"); }

// An optional member: null or absent means none.
template <class T, class F>
j::JStatus read_opt(const j::Node& n, std::optional<T>& out, F read) {
    if (n.is_null()) {
        out.reset();
        return {};
    }
    T v{};
    if (auto r = read(n, v); !r) return r;
    out = std::move(v);
    return {};
}

j::JStatus read_string_into(const j::Node& n, std::string& out) { return j::store(j::read_string(n), out); }
j::JStatus read_strings_into(const j::Node& n, std::vector<std::string>& out) { return j::store(j::read_string_list(n), out); }

j::JStatus read_placeholder(const j::Node& n, RawPlaceholder& p) {
    return j::read_record(
        n, {"RawPlaceholder", kPlaceholderFields, true},
        [&](std::size_t i, const j::Node& v) -> j::JStatus {
            if (i == 0) return read_string_into(v, p.name);
            if (i == 1) return read_string_into(v, p.type);
            return read_opt(v, p.options, read_strings_into);
        },
        [](std::size_t i) { return i == 2; });
}

j::JStatus read_provenance(const j::Node& n, RawProvenance& p) {
    return j::read_record(
        n, {"RawProvenance", kProvenanceFields, true},
        [&](std::size_t i, const j::Node& v) -> j::JStatus {
            switch (i) {
            case 0: return read_string_into(v, p.license);
            case 1: return read_string_into(v, p.contributor);
            case 2: return read_opt(v, p.source_url, read_string_into);
            case 3: return read_string_into(v, p.reviewed_at);
            default: return read_opt(v, p.attribution, read_string_into);
            }
        },
        [](std::size_t i) { return i == 2 || i == 4; });
}

j::JStatus read_phrase(const j::Node& n, RawPhrase& p) {
    return j::read_record(
        n, {"RawPhrase", kPhraseFields, true},
        [&](std::size_t i, const j::Node& v) -> j::JStatus {
            switch (i) {
            case 0: return read_string_into(v, p.id);
            case 1: return j::store(read_u64(v), p.revision);
            case 2: return read_string_into(v, p.key);
            case 3: return read_strings_into(v, p.aliases);
            case 4: return read_string_into(v, p.expansion);
            case 5:
                return read_opt(v, p.placeholders, [](const j::Node& list, std::vector<RawPlaceholder>& out) {
                    return j::read_list(list, out, read_placeholder);
                });
            default: return read_provenance(v, p.provenance);
            }
        },
        [](std::size_t i) { return i == 5; });
}

j::JResult<RawPack> read_pack(std::string_view text) {
    auto root = j::parse(text);
    if (!root) return std::unexpected(root.error());
    RawPack pack;
    auto st = j::read_record(
        *root, {"RawPack", kPackFields, true},
        [&](std::size_t i, const j::Node& v) -> j::JStatus {
            switch (i) {
            case 0: return read_string_into(v, pack.format);
            case 1: return j::store(read_u64(v), pack.schema_version);
            case 2: return read_string_into(v, pack.id);
            case 3: return read_string_into(v, pack.version);
            case 4: return read_opt(v, pack.created_at, read_string_into);
            default: return j::read_list(v, pack.phrases, read_phrase);
            }
        },
        [](std::size_t i) { return i == 4; });
    if (!st) return std::unexpected(st.error());
    return pack;
}

// ---- rules ----------------------------------------------------------------------------------

bool is_valid_pack_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    auto ok = [](char c, bool first) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (!first && c == '-');
    };
    for (std::size_t i = 0; i < id.size(); ++i)
        if (!ok(id[i], i == 0)) return false;
    return true;
}

bool is_plain_version(std::string_view v) {
    int parts = 1;
    std::size_t run = 0;
    for (char c : v) {
        if (c == '.') {
            if (run == 0) return false;
            ++parts;
            run = 0;
        } else if (c >= '0' && c <= '9') {
            ++run;
        } else {
            return false;
        }
    }
    return parts == 3 && run > 0;
}

// The refusal's pattern names the cap.
static_assert(MAX_PHRASE_KEY_CHARS == 64);
bool is_valid_pack_key(std::string_view key) {
    if (key.empty() || key.size() > MAX_PHRASE_KEY_CHARS) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

bool disallowed(char32_t c, bool line_breaks_allowed) {
    if (c < 0x20) return !(line_breaks_allowed && (c == '\t' || c == '\n'));
    return (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

PackImportError disallowed_character(std::string_view path, char32_t c) {
    return bad_pack(fmt::format("{}: contains a disallowed character U+{:04X}", path, static_cast<std::uint32_t>(c)));
}

std::string fold_line_breaks(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

PackResult<void> check_date_time_field(std::string_view path, std::string_view value) {
    if (common::is_rfc3339_date_time(value)) return {};
    return std::unexpected(bad_pack(fmt::format("{}: not an RFC 3339 date-time", path)));
}

PackResult<void> check_pack_header(const RawPack& pack) {
    if (pack.format != kFormat) return std::unexpected(bad_pack(fmt::format("format: must be \"{}\"", kFormat)));
    if (pack.schema_version != 1)
        return std::unexpected(bad_pack(fmt::format("schemaVersion: {} is not supported (expected 1)", pack.schema_version)));
    if (!is_valid_pack_id(pack.id)) return std::unexpected(bad_pack("id: must match ^[a-z0-9][a-z0-9-]{0,99}$"));
    if (!is_plain_version(pack.version) || pack.version.size() > 64)
        return std::unexpected(bad_pack("version: must look like 1.2.3"));
    if (pack.created_at)
        if (auto r = check_date_time_field("createdAt", *pack.created_at); !r) return r;
    if (pack.phrases.empty() || pack.phrases.size() > 500)
        return std::unexpected(bad_pack(fmt::format("phrases: {} phrases (must be 1..=500)", pack.phrases.size())));
    return {};
}

PackResult<std::vector<std::string>> check_aliases(const std::string& p, const std::vector<std::string>& aliases) {
    if (aliases.size() > 20) return std::unexpected(bad_pack(fmt::format("{}.aliases: at most 20 aliases", p)));
    std::vector<std::string> out;
    for (std::size_t j = 0; j < aliases.size(); ++j) {
        const auto path = fmt::format("{}.aliases[{}]", p, j);
        if (auto chars = check_alias_characters(path, aliases[j]); !chars) return std::unexpected(chars.error());
        auto alias = check_text_field(path, aliases[j], false, 1, MAX_PHRASE_ALIAS_CHARS);
        if (!alias) return std::unexpected(alias.error());
        if (common::trim_ws(*alias).empty()) return std::unexpected(bad_pack(path + ": blank alias"));
        if (std::ranges::find(out, *alias) != out.end())
            return std::unexpected(bad_pack(fmt::format("{}.aliases: duplicate alias", p)));
        out.push_back(std::move(*alias));
    }
    return out;
}

PackResult<void> check_placeholders(const std::string& p, const std::vector<RawPlaceholder>& placeholders) {
    if (placeholders.size() > 100) return std::unexpected(bad_pack(fmt::format("{}.placeholders: at most 100", p)));
    static constexpr std::array<std::string_view, 4> kTypes = {"text", "date", "number", "choice"};
    for (std::size_t k = 0; k < placeholders.size(); ++k) {
        const auto h = fmt::format("{}.placeholders[{}]", p, k);
        const auto& ph = placeholders[k];
        if (auto r = check_text_field(h + ".name", ph.name, false, 1, 100); !r) return std::unexpected(r.error());
        if (std::ranges::find(kTypes, ph.type) == kTypes.end()) return std::unexpected(bad_pack(h + ".type: unknown type"));
        if (!ph.options) continue;
        if (ph.options->size() > 50) return std::unexpected(bad_pack(h + ".options: at most 50"));
        for (std::size_t m = 0; m < ph.options->size(); ++m)
            if (auto r = check_text_field(fmt::format("{}.options[{}]", h, m), (*ph.options)[m], false, 0, 200); !r)
                return std::unexpected(r.error());
    }
    return {};
}

PackResult<void> check_source_url(const std::string& path, const std::string& value) {
    if (auto r = check_text_field(path, value, false, 1, 2000); !r) return std::unexpected(r.error());
    auto url = common::parse_url(value);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return std::unexpected(bad_pack(path + ": must be an absolute http(s) URL"));
    return {};
}

// Fills the provenance members of `out`.
PackResult<void> check_provenance(const std::string& p, const RawProvenance& raw, PackPhrase& out) {
    auto license = check_text_field(p + ".provenance.license", raw.license, false, 1, 100);
    if (!license) return std::unexpected(license.error());
    auto contributor = check_text_field(p + ".provenance.contributor", raw.contributor, false, 1, 200);
    if (!contributor) return std::unexpected(contributor.error());
    if (auto r = check_date_time_field(p + ".provenance.reviewedAt", raw.reviewed_at); !r) return r;
    if (raw.source_url)
        if (auto r = check_source_url(p + ".provenance.sourceUrl", *raw.source_url); !r) return r;
    if (raw.attribution) {
        auto attribution = check_text_field(p + ".provenance.attribution", *raw.attribution, true, 0, 2000);
        if (!attribution) return std::unexpected(attribution.error());
        out.attribution = std::move(*attribution);
    }
    out.license = std::move(*license);
    out.contributor = std::move(*contributor);
    return {};
}

struct SeenSets {
    std::unordered_set<std::string> ids, keys;
};

PackResult<PackPhrase> check_phrase(std::size_t i, const RawPhrase& raw, SeenSets& seen) {
    const auto p = fmt::format("phrases[{}]", i);
    PackPhrase out;
    auto id = check_text_field(p + ".id", raw.id, false, 1, 100);
    if (!id) return std::unexpected(id.error());
    if (!seen.ids.insert(*id).second) return std::unexpected(bad_pack(p + ".id: duplicate phrase id"));
    if (raw.revision < 1) return std::unexpected(bad_pack(p + ".revision: must be >= 1"));
    if (!is_valid_pack_key(raw.key))
        return std::unexpected(bad_pack(p + ".key: must match ^[a-zA-Z0-9_-]{1,64}$ (no leading dot)"));
    if (!seen.keys.insert(common::to_lower(raw.key)).second)
        return std::unexpected(bad_pack(fmt::format("{}.key: .{} appears more than once in this pack", p, raw.key)));
    auto aliases = check_aliases(p, raw.aliases);
    if (!aliases) return std::unexpected(aliases.error());
    auto expansion = check_text_field(p + ".expansion", raw.expansion, true, 1, 20000);
    if (!expansion) return std::unexpected(expansion.error());
    if (common::trim_ws(*expansion).empty()) return std::unexpected(bad_pack(p + ".expansion: blank expansion"));
    if (raw.placeholders)
        if (auto r = check_placeholders(p, *raw.placeholders); !r) return std::unexpected(r.error());
    if (auto r = check_provenance(p, raw.provenance, out); !r) return std::unexpected(r.error());
    out.id = std::move(*id);
    out.key = raw.key;
    out.aliases = std::move(*aliases);
    out.expansion = std::move(*expansion);
    out.revision = raw.revision;
    return out;
}

} // namespace

std::string_view code_name(PackImportCode code) {
    static constexpr std::array<std::string_view, 6> kNames = {"bad_link", "bad_encoding", "too_large",
                                                               "host_not_allowed", "fetch_failed", "bad_pack"};
    return kNames[static_cast<std::size_t>(code)];
}

std::string PackImportError::to_string() const {
    if (detail.empty()) return fmt::format("import:{}", code_name(code));
    return fmt::format("import:{}|{}", code_name(code), detail);
}

PackResult<std::string> check_text_field(std::string_view path, std::string_view value, bool line_breaks_allowed,
                                         std::size_t min_chars, std::size_t max_chars) {
    std::string normalised = line_breaks_allowed ? fold_line_breaks(value) : std::string(value);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < normalised.size(); ++chars) {
        const char32_t c = common::next_scalar(normalised, i);
        if (disallowed(c, line_breaks_allowed)) return std::unexpected(disallowed_character(path, c));
    }
    if (chars < min_chars || chars > max_chars)
        return std::unexpected(bad_pack(fmt::format("{}: length {} is outside {}..={}", path, chars, min_chars, max_chars)));
    return normalised;
}

std::optional<char32_t> first_refused_trigger_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = common::next_scalar(text, i);
        if (disallowed(c, false) || common::is_invisible(c)) return c;
    }
    return std::nullopt;
}

PackResult<void> check_alias_characters(std::string_view path, std::string_view alias) {
    if (auto c = first_refused_trigger_character(alias)) return std::unexpected(disallowed_character(path, *c));
    return {};
}

PackResult<PhrasePack> validate_raw_pack(std::string_view text) {
    if (text.size() > MAX_PACK_BYTES)
        return std::unexpected(PackImportError{PackImportCode::TooLarge,
                                               fmt::format("pack is {} bytes (max {})", text.size(), MAX_PACK_BYTES)});
    auto raw = read_pack(text);
    if (!raw) return std::unexpected(bad_pack(fmt::format("not a phrase pack ({})", raw.error().to_string())));
    if (auto r = check_pack_header(*raw); !r) return std::unexpected(r.error());
    PhrasePack pack{raw->id, raw->version, {}};
    pack.phrases.reserve(raw->phrases.size());
    SeenSets seen;
    for (std::size_t i = 0; i < raw->phrases.size(); ++i) {
        auto phrase = check_phrase(i, raw->phrases[i], seen);
        if (!phrase) return std::unexpected(phrase.error());
        pack.phrases.push_back(std::move(*phrase));
    }
    return pack;
}

} // namespace corvane
