#pragma once
// The grammar checker: a group of named rules run over a parsed document. The proofreading
// analysis (proofreading/grammar.h) uses exactly the operations of RuleGroup, so tests can hand it a
// scripted group; curated_rule_group() is the program's own group: the spelling rule over the
// word dictionary and the spacing, punctuation, capitalisation, shorthand and word-boundary rules
// of the cleanup rule table that can carry a fix. Words and sentences come from ICU's break
// iterators; every span counts characters (Unicode scalar values).
#include "common/cancel.h"
#include "text/cleanup_rules.h"
#include "proofreading/word_dictionary.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::checker {

struct TextSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Plain prose as the rules read it.
struct Document {
    std::u32string chars;
    std::vector<TextSpan> words;     // word tokens (letters or numbers), in order
    std::vector<TextSpan> sentences; // in order, covering the text
};
Document parse_prose(std::u32string chars);

// One finding of one rule.
struct Finding {
    std::size_t start = 0;
    std::size_t end = 0;
    LintKind kind = LintKind::Miscellaneous;
    std::string message;
    std::vector<CheckerFix> fixes; // best first
};

// How many misspelled words of one run get full suggestions (Hunspell's search through
// similar-looking words included, tens of milliseconds a word): the rows the review card shows
// first. The words after them get the quick suggestions, which begin with the same best correction
// for nearly every word, so that a page of text with many misspellings is ready in well under a
// second.
inline constexpr std::size_t kFullSuggestionWords = 6;

// What bounds one run of the rules.
struct RunLimits {
    // Looked at before each misspelled word's suggestions: once cancelled, the run throws Cancelled.
    std::optional<common::CancellationToken> cancel;
};
struct Cancelled {};

// Rule name -> enabled; a name the map does not hold counts as off.
using RuleConfig = std::map<std::string, bool, std::less<>>;
// Rule name -> its findings; the names come in ascending byte order.
using RuleFindings = std::map<std::string, std::vector<Finding>, std::less<>>;

class RuleGroup {
public:
    virtual ~RuleGroup() = default;
    virtual std::vector<std::string> rule_names() const = 0;
    virtual RuleConfig default_config() const = 0;
    // Replaces the active configuration.
    virtual void set_config(RuleConfig config) = 0;
    // Runs the enabled rules; throws Cancelled when the limits' token is cancelled.
    virtual RuleFindings run(const Document& document, const RunLimits& limits) = 0;
};

// Builds a rule group over a word dictionary.
using RuleGroupFactory = std::function<std::unique_ptr<RuleGroup>(std::shared_ptr<const WordDictionary>)>;

std::unique_ptr<RuleGroup> curated_rule_group(std::shared_ptr<const WordDictionary> dictionary);

// The lint kind each rule of the curated group reports.
struct RuleKind {
    std::string_view rule;
    LintKind kind;
};
extern const std::array<RuleKind, 17> CURATED_RULE_KINDS;

} // namespace corvane::checker
