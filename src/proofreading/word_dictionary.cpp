#include "proofreading/word_dictionary.h"

#include "common/log.h"
#include "common/unicode.h"
#include "text/punctuation.h"

#include <hunspell/hunspell.hxx>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace corvane {
namespace {
bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (common::is_white_space(common::next_scalar(s, i))) return true;
    return false;
}

// The same dictionary with Hunspell's n-gram suggestions turned off. Hunspell reads its settings
// only from the affix file, so it loads from a private copy with the setting added, removed as
// soon as it is read. None when the copy cannot be written.
std::unique_ptr<Hunspell> load_without_ngram_suggestions(const std::filesystem::path& aff,
                                                         const std::filesystem::path& dic) {
    std::ifstream in(aff, std::ios::binary);
    if (!in.is_open()) return nullptr;
    std::string affix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "vemtra-quick-XXXXXX.aff").string();
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return nullptr;
    affix += "\nMAXNGRAMSUGS 0\n";
    bool written = true;
    for (std::size_t at = 0; written && at < affix.size();) {
        const auto n = ::write(fd, affix.data() + at, affix.size() - at);
        written = n > 0;
        if (written) at += std::size_t(n);
    }
    ::close(fd);
    std::unique_ptr<Hunspell> quick;
    if (written) quick = std::make_unique<Hunspell>(name.c_str(), dic.c_str());
    std::filesystem::remove(name, ec);
    return quick;
}

} // namespace

std::filesystem::path system_dictionary_dir() {
    if (const char* dir = std::getenv("VEMTRA_HUNSPELL_DIR"); dir && *dir) return dir;
    return "/usr/share/hunspell";
}

HunspellDictionary::~HunspellDictionary() = default;

std::shared_ptr<HunspellDictionary> HunspellDictionary::build(std::span<const std::vector<std::string>> packs) {
    std::shared_ptr<HunspellDictionary> d(new HunspellDictionary());
    const auto dir = system_dictionary_dir();
    const auto aff = dir / "en_US.aff", dic = dir / "en_US.dic";
    std::error_code ec;
    if (std::filesystem::is_regular_file(aff, ec) && std::filesystem::is_regular_file(dic, ec)) {
        d->hunspell_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
        d->files_ = {aff, dic};
    } else {
        common::log::error(kLogTarget, "grammar: the en_US spelling dictionary is missing in {}; spelling is not checked",
                           dir.string());
    }
    for (const auto& terms : packs) {
        for (const auto& term : terms) {
            if (has_white_space(term)) {
                const std::string lower = common::to_lower(term);
                const auto words = split_whitespace_words(lower);
                if (words.size() < 2) continue;
                std::vector<std::string> rest(words.begin() + 1, words.end());
                d->phrases_[std::string(words.front())].push_back(std::move(rest));
            } else if (d->hunspell_) {
                d->hunspell_->add(term);
                d->added_.push_back(term);
            }
        }
    }
    return d;
}

std::shared_ptr<HunspellDictionary> HunspellDictionary::built_in() {
    static const std::shared_ptr<HunspellDictionary> base = build({});
    return base;
}

bool HunspellDictionary::spell_locked(const std::string& word) const {
    if (!hunspell_) return true;
    return hunspell_->spell(word);
}

bool HunspellDictionary::knows(std::string_view word) const {
    std::lock_guard l(mu_);
    return spell_locked(std::string(word));
}

bool HunspellDictionary::knows_exact(std::string_view word) const {
    const std::string w(word);
    const std::string lower = common::to_lower(w);
    std::lock_guard l(mu_);
    if (!spell_locked(w)) return false;
    // A capitalised spelling that is only accepted because its lower-case form is a word.
    return lower == w || !spell_locked(lower);
}

std::vector<std::string> HunspellDictionary::suggest(std::string_view word) const {
    std::lock_guard l(mu_);
    if (!hunspell_) return {};
    return hunspell_->suggest(std::string(word));
}

std::vector<std::string> HunspellDictionary::quick_suggest(std::string_view word) const {
    {
        std::lock_guard l(quick_mu_);
        if (!quick_loaded_ && files_) {
            // Loaded on first use, so that start-up and every pack rebuild load one dictionary only.
            quick_loaded_ = true;
            quick_ = load_without_ngram_suggestions(files_->first, files_->second);
            if (quick_)
                for (const auto& term : added_) quick_->add(term);
            else
                common::log::warn(kLogTarget, "grammar: no quick spelling suggestions (the affix copy could not be "
                                              "written); every suggestion is a full one");
        }
        if (quick_) return quick_->suggest(std::string(word));
    }
    return suggest(word);
}

} // namespace corvane
