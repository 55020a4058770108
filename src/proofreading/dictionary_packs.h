#pragma once
// Dictionary packs and the user's own words.
//
// A pack is a word list that keeps valid specialist vocabulary (drug names, abbreviations, a
// user's own words) from being flagged as misspelled: the built-in medical pack (when the brand
// offers it) and every .txt file of the "dictionaries" folder of the application data folder, among
// them custom.txt, the user's own words (pack "custom", "My Words"). Pack files: UTF-8, one term per
// line, blank lines and lines starting with "#" ignored, an optional "# label: Name" line before
// the first term.
//
// From the packs the settings enable (enabled_dictionary_packs) a rebuild makes one
// JargonDictionary and publishes it whole in the slot that the proofreading analysis reads; each
// rebuild bumps the generation, which makes the analysis build its checker anew.
//
// Files of the folder are opened without following links and without blocking, and checked on
// the open descriptor, so a link, folder or FIFO named x.txt is skipped and never hangs a rebuild.
// custom.txt is replaced atomically; one that cannot be read whole is never rewritten.
#include "common/json_out.h"
#include "common/result.h"
#include "proofreading/word_dictionary.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

inline constexpr std::size_t kMaxPackCount = 64;            // the scan stops once more are listed
inline constexpr std::uint64_t kMaxPackBytes = 8388608;      // 8 MiB per file
inline constexpr std::size_t kMaxPackTerms = 500000;         // per pack
inline constexpr std::size_t kMaxJargonTerms = 1000000;      // looked up across all packs
inline constexpr std::size_t kMaxCustomWordChars = 60;

// One discovered pack.
struct DictionaryPack {
    std::string id;    // lower case
    std::string label; // the default label
    std::optional<std::filesystem::path> path; // none: the built-in medical pack
};

// One row of the pack list for the settings page.
struct DictionaryPackInfo {
    std::string id;
    std::string label;
    bool enabled = false;
    std::uint64_t term_count = 0;
    bool operator==(const DictionaryPackInfo&) const = default;
};
common::ojson to_json(const DictionaryPackInfo& info); // {"id", "label", "enabled", "term_count"}
common::ojson to_json(const std::vector<DictionaryPackInfo>& list);

// What the proofreading analysis reads: shared parts that are never changed once published.
struct JargonDictionary {
    std::shared_ptr<const WordDictionary> dictionary; // built-in words plus the enabled packs' terms
    // Lower-cased pack terms the built-in dictionary does not know (custom words included).
    std::shared_ptr<const std::unordered_set<std::string>> jargon_words;
    // Lower-cased terms of the pack "custom".
    std::shared_ptr<const std::unordered_set<std::string>> custom_words;
    std::uint64_t generation = 0;
};

// The slot a rebuild publishes into. The lock is held only to swap or to copy the shared parts.
class JargonDictionarySlot {
public:
    // The current dictionary; when nothing was published yet, the slot is first filled with the
    // built-in dictionary alone, two empty sets and generation 0.
    JargonDictionary snapshot();
    // Replaces the current dictionary unless that one is of a later generation (a rebuild begun
    // after this one's has already published).
    void publish(JargonDictionary dictionary);
    // 1, 2, 3, ... one per rebuild.
    std::uint64_t next_generation() { return generation_counter_.fetch_add(1); }

private:
    std::mutex mu_;
    std::optional<JargonDictionary> slot_;
    std::atomic<std::uint64_t> generation_counter_{1};
};
// The process-wide slot.
JargonDictionarySlot& jargon_dictionary_slot();

// The application data folder's "dictionaries" folder, or the relative "dictionaries" when the
// data folder is unknown.
std::filesystem::path dictionaries_dir(const common::Result<std::filesystem::path>& app_data_dir);
// The built-in medical pack's text.
std::string_view medical_pack_text();

// The packs: the built-in medical pack first when include_medical, then the folder's .txt files
// in the order the system lists them (at most 65). Never fails.
std::vector<DictionaryPack> discover_dictionary_packs(const std::filesystem::path& folder, bool include_medical);
// The pack's text (UTF-8 with replacement characters, a leading byte-order mark removed), or none.
std::optional<std::string> read_pack_text(const DictionaryPack& pack);
// The trimmed terms in order, duplicates and case kept; at most 500,000.
std::vector<std::string> parse_pack_terms(std::string_view text);
// The first "# label: ..." line among the comment and blank lines before the first term.
std::optional<std::string> pack_label(std::string_view text);

// Builds the dictionary of the enabled packs and publishes it. Never fails (bad packs are skipped
// with a warning).
void rebuild_jargon_dictionary(const std::filesystem::path& folder, const std::vector<std::string>& enabled,
                               JargonDictionarySlot& slot, bool include_medical);
// With the process-wide slot and the brand's medical pack switch.
void rebuild_jargon_dictionary(const std::filesystem::path& folder, const std::vector<std::string>& enabled);

std::vector<DictionaryPackInfo> list_dictionary_pack_infos(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& enabled,
                                                           bool include_medical);

// ---- custom.txt ------------------------------------------------------------------------------

struct CustomWordsFile {
    std::vector<std::string> words;
    // False when custom.txt exists but could not be read whole (too large, not a regular file, a
    // read error, more than 500,000 words); such a file must not be rewritten.
    bool complete = true;
};
CustomWordsFile load_custom_words_file(const std::filesystem::path& folder);
// The words of custom.txt (none on any failure).
std::vector<std::string> read_custom_words_file(const std::filesystem::path& folder);
// Replaces custom.txt (atomically) with the two header lines and the words. Errors:
// "create dictionaries dir: {}", "write custom.txt: {}".
common::Status write_custom_words_file(const std::filesystem::path& folder, const std::vector<std::string>& words);

} // namespace corvane
