#pragma once
// The vocabulary of proofreading: the cleanup rule table with a level per writing mode, the policy
// for checker findings the table does not list, the suggestion record the review card and the
// cleanup hotkey consume, the options of one analysis, and the small text helpers the analysis
// uses (edit distance, the jargon and technical-token tests, sentence starts, fix texts, order).
//
// Levels: 0 off (findings dropped in that mode), 1 suggest (review card only), 2 apply (the cleanup
// hotkey applies it on its own, unless the analysis' safety filters withhold it). Rule ids that
// begin with "Corvane" are the program's own doubled-letter rules; the others are names of rules
// of the grammar checker. Positions count characters (Unicode scalar values), never bytes.
#include "common/json_out.h"
#include "settings/settings.h"
#include "brand/writing_mode.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

// The review card's two groups.
enum class SuggestionCategory : std::uint8_t { Correctness, Clarity };
std::string_view suggestion_category_spelling(SuggestionCategory c); // "correctness", "clarity"

// The checker's lint kinds, in index order.
enum class LintKind : std::uint8_t {
    Agreement, BoundaryError, Capitalization, Eggcorn, Enhancement, Formatting, Grammar, Malapropism,
    Miscellaneous, Nonstandard, Punctuation, Readability, Redundancy, Regionalism, Repetition, Spelling,
    Style, Typo, Usage, WordChoice,
};
inline constexpr std::size_t kLintKindCount = 20;
std::string_view lint_kind_name(LintKind kind); // "Agreement", "BoundaryError", ...

struct CleanupRule {
    std::string_view id;
    std::string_view title;
    std::string_view description; // the reason shown for every finding of the rule
    std::uint8_t level_clinical_note = 0;
    std::uint8_t level_letter = 0;
    bool clarity = false; // category clarity, else correctness
};
extern const std::array<CleanupRule, 25> CLEANUP_RULES;

// Category, letter-mode level and reason of a finding whose rule the table does not list (such
// findings are always dropped in clinical_note).
struct LintKindPolicy {
    LintKind kind;
    SuggestionCategory category;
    std::uint8_t level_letter;
    std::string_view reason;
};
extern const std::array<LintKindPolicy, kLintKindCount> LINT_KIND_POLICY;

// One reviewable issue: the span to underline (character offsets into the analysed text), why,
// and the click-to-fix replacements.
struct TextSuggestion {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string kind; // lint kind name
    std::string message;
    std::string original; // the text at start..end
    std::vector<std::string> replacements; // best first; "" removes the text
    std::string rule;
    std::string rule_label;
    SuggestionCategory category = SuggestionCategory::Correctness;
    std::string reason;
    bool auto_apply = false; // the cleanup hotkey applies it on its own
    bool confident = false;  // pre-accepted on the review card
    bool operator==(const TextSuggestion&) const = default;
};
// The twelve keys in declaration order.
common::ojson to_json(const TextSuggestion& s);
common::ojson to_json(const std::vector<TextSuggestion>& list);

// What one analysis is given.
struct CleanupOptions {
    std::set<std::string, std::less<>> muted_rules; // matched exactly
    WritingMode writing_mode = WritingMode::ClinicalNote;
    // cleanup_muted_rules (duplicates collapse) and cleanup_writing_mode.
    static CleanupOptions from_settings(const AppSettings& settings);
};

const CleanupRule* rule_by_id(std::string_view id);
// The rule's title; for an unlisted id a label made from it ("PossessiveNoun" -> "Possessive noun").
std::string rule_label(std::string_view id);

// Optimal string alignment distance over characters (an adjacent swap costs 1).
std::size_t edit_distance(std::string_view a, std::string_view b);
// Whether the lower-cased word, the lower-cased compound or one of the compound's letter-and-digit
// pieces is a pack term.
bool is_jargon_word(std::string_view compound, std::string_view word, const std::unordered_set<std::string>& terms);
// Whether one white-space-delimited token is an address or code, which every cleanup rule leaves
// as it stands: a web address ("://", "www."), a URI without slashes ("mailto:bob", "tel:+1"), an
// e-mail address or handle (@), a path ("/usr/bin", "~/notes", "./run", "C:\temp", "a/b/c"),
// code (# < = > _ | ~), or a dotted name ("example.com", "e.g.", ".bashrc").
bool is_address_token(std::u32string_view token);
// An address token, or a token with a digit or a slash (numbers, doses, codes, "d/c"): the tokens
// spelling leaves alone.
bool is_technical_token(std::u32string_view token);
// Marks every character of the white-space-delimited tokens that `test` accepts.
std::vector<bool> token_marks(std::u32string_view chars, bool (*test)(std::u32string_view token));
// Whether a sentence starts at position p of the text.
bool is_sentence_start(std::u32string_view text, std::size_t p);

// One fix the checker offers for a finding.
struct CheckerFix {
    enum class Kind : std::uint8_t { Replace, InsertAfter, Remove };
    Kind kind = Kind::Replace;
    std::u32string text; // Replace: the new text; InsertAfter: the text added after the span
    bool operator==(const CheckerFix&) const = default;
};
// The replacement strings of a finding's fixes, in order, without those equal to the original.
std::vector<std::string> replacement_texts(const std::vector<CheckerFix>& fixes, std::u32string_view original);

// The order of an analysis' result: start, then the program's own rules first, then end (stable).
bool suggestion_order(const TextSuggestion& a, const TextSuggestion& b);
void sort_suggestions(std::vector<TextSuggestion>& list);

} // namespace corvane
