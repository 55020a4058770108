#pragma once
// A word dictionary over a fixed word list, for tests that must not depend on en_US.
#include "proofreading/word_dictionary.h"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cleanup_test {

class WordSetDictionary final : public corvane::WordDictionary {
public:
    WordSetDictionary(std::initializer_list<std::string> words) : words_(words) {}
    bool knows(std::string_view word) const override { return words_.contains(std::string(word)); }
    bool knows_exact(std::string_view word) const override { return knows(word); }
    std::vector<std::string> suggest(std::string_view) const override { return {}; }
    const std::unordered_map<std::string, std::vector<std::vector<std::string>>>& phrase_terms() const override {
        return phrases_;
    }

private:
    std::unordered_set<std::string> words_;
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> phrases_;
};

} // namespace cleanup_test
