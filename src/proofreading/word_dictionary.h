#pragma once
// The spelling checker's word dictionary: Hunspell with Debian's en_US dictionary, extended by the
// terms of the enabled dictionary packs. One dictionary is built per dictionary generation and is
// never changed once it is shared; Hunspell itself is not thread-safe, so every call on a handle
// takes that handle's mutex. A second handle on the same dictionary, its n-gram suggestions turned
// off, answers the quick suggestions; it is loaded when first asked.
#include "common/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Hunspell;

namespace corvane {

// The lookups the proofreading analysis and doubled-letter detection make.
class WordDictionary {
public:
    virtual ~WordDictionary() = default;
    // The word is a known word (in the capitalisations the dictionary accepts).
    virtual bool knows(std::string_view word) const = 0;
    // The word is known in exactly this spelling (a lower-case word is not taken from a capitalised
    // entry, a capitalised one not from a lower-case entry).
    virtual bool knows_exact(std::string_view word) const = 0;
    // Corrections for an unknown word, best first.
    virtual std::vector<std::string> suggest(std::string_view word) const = 0;
    // The corrections a cheap search finds (single edits of the word, without the search through
    // similar-looking words that takes most of suggest's time): the first of suggest's list for
    // nearly every word, in a small fraction of the time. A dictionary without a cheaper search
    // answers suggest's list.
    virtual std::vector<std::string> quick_suggest(std::string_view word) const { return suggest(word); }
    // Multi-word terms of the packs ("lumbar puncture"), lower-cased, keyed by their first word; each
    // entry holds the words after the first.
    virtual const std::unordered_map<std::string, std::vector<std::vector<std::string>>>& phrase_terms() const = 0;
};

// Where en_US.aff and en_US.dic are read from: $VEMTRA_HUNSPELL_DIR, else /usr/share/hunspell.
std::filesystem::path system_dictionary_dir();

class HunspellDictionary final : public WordDictionary {
public:
    // The system's en_US dictionary with the given pack terms added: single words with Hunspell's
    // add, terms with inner white space into the phrase set. A missing dictionary is logged and
    // gives a dictionary that knows every word (so nothing is flagged) and suggests nothing.
    static std::shared_ptr<HunspellDictionary> build(std::span<const std::vector<std::string>> packs);
    // The system's en_US dictionary alone, loaded once per process.
    static std::shared_ptr<HunspellDictionary> built_in();
    ~HunspellDictionary() override;

    bool knows(std::string_view word) const override;
    bool knows_exact(std::string_view word) const override;
    std::vector<std::string> suggest(std::string_view word) const override;
    std::vector<std::string> quick_suggest(std::string_view word) const override;
    const std::unordered_map<std::string, std::vector<std::vector<std::string>>>& phrase_terms() const override {
        return phrases_;
    }

private:
    HunspellDictionary() = default;
    bool spell_locked(const std::string& word) const;

    mutable std::mutex mu_; // every call on hunspell_
    std::unique_ptr<Hunspell> hunspell_;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> files_; // en_US.aff and .dic
    std::vector<std::string> added_;                                              // pack words added
    mutable std::mutex quick_mu_; // the quick handle: its loading and every call on it
    mutable bool quick_loaded_ = false;
    mutable std::unique_ptr<Hunspell> quick_;
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> phrases_;
};

} // namespace corvane
