#include "proofreading/dictionary_packs.h"

#include "brand/brand.h"
#include "common/embedded.h"
#include "common/files.h"
#include "common/log.h"
#include "common/unicode.h"

#include <fmt/core.h>


VEMTRA_EMBEDDED_TEXT(medical_pack_txt)

namespace corvane {
namespace {
constexpr std::string_view kCustomId = "custom";
constexpr std::string_view kCustomHeader =
    "# label: My Words\n"
    "# Corvane custom dictionary \u2014 one accepted word per line. Edit here or from Settings \u2192 Dictionaries. "
    "Blank lines and lines starting with # are ignored.\n";

// ---- reading a file of the folder ------------------------------------------------------------

enum class ReadFailure { Missing, NotRegular, TooLarge, Io };
struct FileRead {
    std::optional<std::string> bytes;
    ReadFailure failure = ReadFailure::Io;
};

// Read through the one reader of files in folders anyone may fill: no link followed, a FIFO never
// waited on, the descriptor checked to be a regular file, at most kMaxPackBytes.
FileRead read_folder_file(const std::filesystem::path& path) {
    FileRead out;
    auto read = common::read_regular_file(path, kMaxPackBytes, common::Links::Refuse);
    if (read) {
        out.bytes = std::move(*read);
        return out;
    }
    switch (read.error().kind) {
    case common::FileReadFailure::NotFound: out.failure = ReadFailure::Missing; break;
    case common::FileReadFailure::SymbolicLink:
    case common::FileReadFailure::NotRegular: out.failure = ReadFailure::NotRegular; break;
    case common::FileReadFailure::TooLarge: out.failure = ReadFailure::TooLarge; break;
    case common::FileReadFailure::Os: out.failure = ReadFailure::Io; break;
    }
    return out;
}

std::string decode_pack_bytes(std::string_view bytes) {
    std::string text = common::utf8_lossy(bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

// ---- parsing -------------------------------------------------------------------------------------

// Walks the trimmed lines; stops when `line` returns false.
template <class F>
void for_each_line(std::string_view text, F line) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        if (!line(common::trim_ws(text.substr(start, end - start)))) return;
        if (last) return;
        start = end + 1;
    }
}

struct ParsedTerms {
    std::vector<std::string> terms;
    bool truncated = false; // another term followed the cap
};

ParsedTerms parse_terms(std::string_view text) {
    ParsedTerms out;
    bool capped = false;
    for_each_line(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return true;
        if (capped) {
            out.truncated = true;
            return false;
        }
        out.terms.emplace_back(line);
        if (out.terms.size() == kMaxPackTerms) {
            common::log::warn(kLogTarget, "dictionary_packs: term cap ({}) reached; truncating pack", kMaxPackTerms);
            capped = true;
        }
        return true;
    });
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The default label: the id with its first character upper-cased.
std::string default_pack_label(std::string_view id) {
    if (id.empty()) return {};
    std::size_t after = 0;
    const char32_t first = common::next_scalar(id, after);
    return common::char_to_upper(first) + std::string(id.substr(after));
}

bool id_enabled(const std::vector<std::string>& enabled, std::string_view id) {
    return std::find(enabled.begin(), enabled.end(), id) != enabled.end();
}

// The file name's extension is "txt" (any ASCII case), it is not hidden, and its stem is a valid,
// non-empty name: the pack id, or none.
std::optional<std::string> pack_id_of(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.empty() || name.front() == '.') return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || ascii_lower(std::string_view(name).substr(dot + 1)) != "txt")
        return std::nullopt;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    if (stem.empty() || !common::is_valid_utf8(stem)) return std::nullopt;
    return common::to_lower(stem);
}

// Terms and texts of the enabled packs, read for one rebuild.
struct LoadedPack {
    std::string id;
    std::vector<std::string> terms;
};

std::vector<LoadedPack> load_enabled_packs(const std::vector<DictionaryPack>& packs, const std::vector<std::string>& enabled) {
    std::vector<LoadedPack> out;
    for (const auto& pack : packs) {
        if (!id_enabled(enabled, pack.id)) continue;
        try {
            auto text = read_pack_text(pack);
            if (!text) continue;
            auto terms = parse_pack_terms(*text);
            if (terms.empty()) continue;
            out.push_back({pack.id, std::move(terms)});
        } catch (...) {
            common::log::warn(kLogTarget, "dictionary_packs: pack '{}' panicked while building; skipped", pack.id);
        }
    }
    return out;
}

// The lower-cased terms the built-in dictionary does not know, at most kMaxJargonTerms considered.
std::unordered_set<std::string> collect_jargon(const std::vector<LoadedPack>& packs, const WordDictionary& built_in) {
    std::unordered_set<std::string> jargon;
    std::size_t considered = 0;
    for (const auto& pack : packs) {
        for (const auto& term : pack.terms) {
            if (considered >= kMaxJargonTerms) {
                common::log::warn(kLogTarget, "dictionary_packs: aggregate term cap reached; jargon set truncated");
                break;
            }
            ++considered;
            std::string lower = common::to_lower(term);
            if (!built_in.knows(lower)) jargon.insert(std::move(lower));
        }
    }
    return jargon;
}

} // namespace

// ---- the slot ------------------------------------------------------------------------------------

JargonDictionary JargonDictionarySlot::snapshot() {
    std::lock_guard l(mu_);
    if (!slot_) {
        slot_ = JargonDictionary{HunspellDictionary::built_in(), std::make_shared<std::unordered_set<std::string>>(),
                                 std::make_shared<std::unordered_set<std::string>>(), 0};
    }
    return *slot_;
}

void JargonDictionarySlot::publish(JargonDictionary dictionary) {
    std::optional<JargonDictionary> previous;
    {
        std::lock_guard l(mu_);
        if (slot_ && slot_->generation > dictionary.generation) return;
        previous = std::exchange(slot_, std::move(dictionary));
    }
    // The previous parts are released here, outside the lock.
}

JargonDictionarySlot& jargon_dictionary_slot() {
    static JargonDictionarySlot slot;
    return slot;
}

common::ojson to_json(const DictionaryPackInfo& info) {
    common::ojson j;
    j["id"] = info.id;
    j["label"] = info.label;
    j["enabled"] = info.enabled;
    j["term_count"] = info.term_count;
    return j;
}

common::ojson to_json(const std::vector<DictionaryPackInfo>& list) {
    common::ojson j = common::ojson::array();
    for (const auto& info : list) j.push_back(to_json(info));
    return j;
}

std::filesystem::path dictionaries_dir(const common::Result<std::filesystem::path>& app_data_dir) {
    return app_data_dir ? *app_data_dir / "dictionaries" : std::filesystem::path("dictionaries");
}

std::string_view medical_pack_text() {
    return medical_pack_txt_text();
}

// ---- discovery and reading -----------------------------------------------------------------------

std::vector<DictionaryPack> discover_dictionary_packs(const std::filesystem::path& folder, bool include_medical) {
    std::vector<DictionaryPack> packs;
    std::unordered_set<std::string> taken;
    if (include_medical) {
        packs.push_back({"medical", "Medical", std::nullopt});
        taken.insert("medical");
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (packs.size() > kMaxPackCount) {
            common::log::warn(kLogTarget, "dictionary_packs: file-count cap ({}) reached; ignoring the rest", kMaxPackCount);
            break;
        }
        std::error_code st_ec;
        const auto status = it->symlink_status(st_ec);
        if (st_ec || !std::filesystem::is_regular_file(status)) continue;
        auto id = pack_id_of(it->path());
        if (!id) continue;
        if (!taken.insert(*id).second) {
            common::log::warn(kLogTarget, "dictionary_packs: duplicate pack id '{}' ({}) skipped", *id,
                              it->path().filename().string());
            continue;
        }
        packs.push_back({*id, default_pack_label(*id), it->path()});
    }
    return packs;
}

std::optional<std::string> read_pack_text(const DictionaryPack& pack) {
    if (!pack.path) return std::string(medical_pack_text());
    FileRead read = read_folder_file(*pack.path);
    if (read.bytes) return decode_pack_bytes(*read.bytes);
    if (read.failure == ReadFailure::NotRegular)
        common::log::warn(kLogTarget, "dictionary_packs: '{}' is not a regular file; skipped", pack.path->string());
    else if (read.failure == ReadFailure::TooLarge)
        common::log::warn(kLogTarget, "dictionary_packs: '{}' exceeds size cap ({} bytes); skipped", pack.path->string(),
                          kMaxPackBytes);
    return std::nullopt;
}

std::vector<std::string> parse_pack_terms(std::string_view text) { return parse_terms(text).terms; }

std::optional<std::string> pack_label(std::string_view text) {
    std::optional<std::string> label;
    for_each_line(text, [&](std::string_view line) {
        if (line.empty()) return true;
        if (line.front() != '#') return false; // the first term ends the search
        const std::string_view comment = line.substr(1);
        const std::size_t colon = comment.find(':');
        if (colon == std::string_view::npos) return true;
        if (ascii_lower(common::trim_ws(comment.substr(0, colon))) != "label") return true;
        const std::string_view value = common::trim_ws(comment.substr(colon + 1));
        if (value.empty()) return true;
        label = std::string(value);
        return false;
    });
    return label;
}

// ---- rebuild and listing -------------------------------------------------------------------------

void rebuild_jargon_dictionary(const std::filesystem::path& folder, const std::vector<std::string>& enabled,
                               JargonDictionarySlot& slot, bool include_medical) {
    // Taken before the packs are read: a rebuild begun later (the packs changed meanwhile) has a
    // newer generation and wins, whichever ends first.
    const std::uint64_t generation = slot.next_generation();
    const auto packs = load_enabled_packs(discover_dictionary_packs(folder, include_medical), enabled);
    auto custom = std::make_shared<std::unordered_set<std::string>>();
    std::vector<std::vector<std::string>> terms;
    for (const auto& pack : packs) {
        if (pack.id == kCustomId)
            for (const auto& t : pack.terms) custom->insert(common::to_lower(t));
        terms.push_back(pack.terms);
    }
    auto jargon = std::make_shared<std::unordered_set<std::string>>(collect_jargon(packs, *HunspellDictionary::built_in()));
    std::shared_ptr<const WordDictionary> dictionary =
        terms.empty() ? HunspellDictionary::built_in() : HunspellDictionary::build(terms);
    slot.publish(JargonDictionary{std::move(dictionary), std::move(jargon), std::move(custom), generation});
    common::log::debug(kLogTarget, "dictionary_packs: generation {} published with {} packs", generation, packs.size());
}

void rebuild_jargon_dictionary(const std::filesystem::path& folder, const std::vector<std::string>& enabled) {
    rebuild_jargon_dictionary(folder, enabled, jargon_dictionary_slot(), brand().features.medical_dictionary);
}

std::vector<DictionaryPackInfo> list_dictionary_pack_infos(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& enabled,
                                                           bool include_medical) {
    std::vector<DictionaryPackInfo> out;
    for (const auto& pack : discover_dictionary_packs(folder, include_medical)) {
        DictionaryPackInfo info{pack.id, pack.label, id_enabled(enabled, pack.id), 0};
        if (auto text = read_pack_text(pack)) {
            if (auto label = pack_label(*text)) info.label = *label;
            info.term_count = parse_pack_terms(*text).size();
        }
        out.push_back(std::move(info));
    }
    return out;
}

// ---- custom.txt ----------------------------------------------------------------------------------

CustomWordsFile load_custom_words_file(const std::filesystem::path& folder) {
    CustomWordsFile out;
    FileRead read = read_folder_file(folder / "custom.txt");
    if (!read.bytes) {
        out.complete = read.failure == ReadFailure::Missing;
        return out;
    }
    ParsedTerms parsed = parse_terms(decode_pack_bytes(*read.bytes));
    out.words = std::move(parsed.terms);
    out.complete = !parsed.truncated;
    return out;
}

std::vector<std::string> read_custom_words_file(const std::filesystem::path& folder) {
    return load_custom_words_file(folder).words;
}

common::Status write_custom_words_file(const std::filesystem::path& folder, const std::vector<std::string>& words) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return common::err(fmt::format("create dictionaries dir: {}", ec.message()));
    std::string text(kCustomHeader);
    for (const auto& w : words) {
        text += w;
        text += '\n';
    }
    if (auto st = common::write_file_atomic(folder / "custom.txt", text); !st)
        return common::err(fmt::format("write custom.txt: {}", st.error()));
    return {};
}

} // namespace corvane
