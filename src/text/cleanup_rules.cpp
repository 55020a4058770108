#include "text/cleanup_rules.h"

#include "common/unicode.h"

#include <algorithm>

namespace corvane {
namespace {

using C = SuggestionCategory;
using L = LintKind;

constexpr std::array<std::string_view, kLintKindCount> kLintKindNames = {
    "Agreement", "BoundaryError", "Capitalization", "Eggcorn", "Enhancement", "Formatting", "Grammar",
    "Malapropism", "Miscellaneous", "Nonstandard", "Punctuation", "Readability", "Redundancy", "Regionalism",
    "Repetition", "Spelling", "Style", "Typo", "Usage", "WordChoice"};

} // namespace

const std::array<CleanupRule, 25> CLEANUP_RULES = {{
    {"CorvaneDoubledLetter", "Doubled-letter typos", "A key was probably hit twice.", 2, 2, false},
    {"CorvaneDoubledRealWord", "Doubled-letter real words (thee, inn, wee\u2026)",
     "A real word, but here it looks like a key was hit twice.", 1, 1, false},
    {"SpellCheck", "Spelling", "Not in the dictionary \u2014 probably misspelled.", 1, 2, false},
    {"Spaces", "Extra spaces", "More than one space between words.", 2, 2, false},
    {"CommaFixes", "Comma spacing", "The spacing around this comma looks off.", 2, 2, false},
    {"NoFrenchSpaces", "Space before punctuation", "There's a stray space before this punctuation mark.", 2, 2, false},
    {"WrongApostrophe", "Mistyped apostrophes", "A semicolon or accent was typed where an apostrophe belongs.", 2, 2,
     false},
    {"EllipsisLength", "Ellipsis length", "An ellipsis has exactly three dots.", 1, 1, false},
    {"SentenceCapitalization", "Sentence capitalization", "Sentences usually start with a capital letter.", 0, 1, false},
    {"ExpandWith", "Expand \u201Cw/\u201D", "Spelled out, this reads more clearly outside the chart.", 0, 1, true},
    {"ExpandWithout", "Expand \u201Cw/o\u201D", "Spelled out, this reads more clearly outside the chart.", 0, 1, true},
    {"ExpandMinimum", "Expand \u201Cmin\u201D", "Spelled out, this reads more clearly.", 0, 0, true},
    {"ExpandTimeShorthands", "Expand time shorthand", "Spelled out, this reads more clearly outside the chart.", 0, 1,
     true},
    {"NumericRangeEnDash", "En dash in number ranges", "Number ranges are usually written with an en dash.", 0, 1, true},
    {"OkToOkay", "\u201Cok\u201D \u2192 \u201Cokay\u201D", "\u201COkay\u201D is the more formal spelling.", 0, 1, true},
    {"CompoundNouns", "Closed compound nouns", "This compound is usually written as one word.", 0, 1, true},
    {"LongSentences", "Long sentences", "A very long sentence can be hard to follow.", 0, 1, true},
    {"MergeWords", "Words split by a space", "These look like one word split by a space.", 0, 1, false},
    {"TransposedSpace", "Misplaced spaces", "The space between these words looks one character off.", 0, 1, false},
    {"DisjointPrefixes", "Detached prefixes", "This prefix is usually joined to the word.", 0, 1, false},
    {"AnA", "\u201Ca\u201D vs \u201Can\u201D", "Use \u201Can\u201D before a vowel sound and \u201Ca\u201D before a consonant sound.",
     0, 2, false},
    {"OrthographicConsistency", "Canonical capitalization", "The dictionary capitalizes this word differently.", 0, 0,
     false},
    {"MoreAdjective", "Inflected adjectives", "A shorter form of this adjective exists.", 0, 0, true},
    {"MissingPreposition", "Missing preposition", "A preposition may be missing here.", 0, 0, false},
    {"SplitWords", "Missing spaces", "This looks like two words run together.", 0, 0, false},
}};

const std::array<LintKindPolicy, kLintKindCount> LINT_KIND_POLICY = {{
    {L::Agreement, C::Correctness, 2, "The grammar here looks off."},
    {L::BoundaryError, C::Correctness, 2, "Words look joined or split in the wrong place."},
    {L::Capitalization, C::Correctness, 2, "The capitalization here looks off."},
    {L::Eggcorn, C::Correctness, 2, "Looks like a sound-alike word mix-up."},
    {L::Enhancement, C::Clarity, 1, "Optional: a clearer way to say this."},
    {L::Formatting, C::Correctness, 2, "The spacing or formatting looks off."},
    {L::Grammar, C::Correctness, 2, "The grammar here looks off."},
    {L::Malapropism, C::Correctness, 2, "Looks like a sound-alike word mix-up."},
    {L::Miscellaneous, C::Clarity, 1, "Possible issue \u2014 worth a second look."},
    {L::Nonstandard, C::Clarity, 1, "Less standard in American English."},
    {L::Punctuation, C::Correctness, 2, "The punctuation here looks off."},
    {L::Readability, C::Clarity, 1, "Optional: a clearer way to say this."},
    {L::Redundancy, C::Clarity, 1, "Says the same thing twice \u2014 can be shorter."},
    {L::Regionalism, C::Clarity, 1, "Less standard in American English."},
    {L::Repetition, C::Correctness, 2, "The same word appears twice in a row."},
    {L::Spelling, C::Correctness, 2, "Not in the dictionary \u2014 probably misspelled."},
    {L::Style, C::Clarity, 1, "Optional: a clearer way to say this."},
    {L::Typo, C::Correctness, 2, "Looks like a typing slip."},
    {L::Usage, C::Clarity, 1, "A more standard way to say this."},
    {L::WordChoice, C::Clarity, 1, "A more standard way to say this."},
}};

std::string_view suggestion_category_spelling(SuggestionCategory c) {
    return c == SuggestionCategory::Clarity ? "clarity" : "correctness";
}

std::string_view lint_kind_name(LintKind kind) { return kLintKindNames[static_cast<std::size_t>(kind)]; }

common::ojson to_json(const TextSuggestion& s) {
    common::ojson j;
    j["start"] = s.start;
    j["end"] = s.end;
    j["kind"] = s.kind;
    j["message"] = s.message;
    j["original"] = s.original;
    j["replacements"] = s.replacements;
    j["rule"] = s.rule;
    j["rule_label"] = s.rule_label;
    j["category"] = suggestion_category_spelling(s.category);
    j["reason"] = s.reason;
    j["auto_apply"] = s.auto_apply;
    j["confident"] = s.confident;
    return j;
}

common::ojson to_json(const std::vector<TextSuggestion>& list) {
    common::ojson j = common::ojson::array();
    for (const auto& s : list) j.push_back(to_json(s));
    return j;
}

CleanupOptions CleanupOptions::from_settings(const AppSettings& settings) {
    CleanupOptions o;
    o.muted_rules.insert(settings.cleanup_muted_rules.begin(), settings.cleanup_muted_rules.end());
    o.writing_mode = settings.cleanup_writing_mode;
    return o;
}

const CleanupRule* rule_by_id(std::string_view id) {
    for (const auto& r : CLEANUP_RULES)
        if (r.id == id) return &r;
    return nullptr;
}

std::string rule_label(std::string_view id) {
    if (const auto* rule = rule_by_id(id)) return std::string(rule->title);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < id.size();) {
        const std::size_t start = i;
        const char32_t c = common::next_scalar(id, i);
        if (!first && common::is_uppercase(c)) {
            out += ' ';
            out += common::char_to_lower(c);
        } else {
            out.append(id.substr(start, i - start));
        }
        first = false;
    }
    return out;
}

std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
    const std::u32string a = common::to_u32(a_text), b = common::to_u32(b_text);
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j - 1] + cost, d[i][j - 1] + 1, d[i - 1][j] + 1});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

bool is_jargon_word(std::string_view compound, std::string_view word, const std::unordered_set<std::string>& terms) {
    if (terms.empty()) return false;
    if (terms.contains(common::to_lower(word))) return true;
    if (compound.empty()) return false;
    const std::string lower = common::to_lower(compound);
    if (terms.contains(lower)) return true;
    std::string piece;
    auto piece_listed = [&] { return !piece.empty() && terms.contains(piece); };
    for (std::size_t i = 0; i < lower.size();) {
        const std::size_t start = i;
        if (common::is_alphanumeric(common::next_scalar(lower, i))) {
            piece.append(lower, start, i - start);
            continue;
        }
        if (piece_listed()) return true;
        piece.clear();
    }
    return piece_listed();
}

namespace {

// URI schemes whose addresses carry no "//".
constexpr std::array<std::string_view, 13> kSlashlessSchemes = {"mailto:", "tel:", "sms:", "sip:", "sips:", "xmpp:",
                                                                "urn:", "news:", "magnet:", "data:", "geo:", "callto:",
                                                                "file:"};

bool is_path(std::u32string_view token) {
    if (token.find(U'\\') != std::u32string_view::npos) return true;
    if (token.starts_with(U"/") || token.starts_with(U"~/") || token.starts_with(U"./") || token.starts_with(U"../"))
        return true;
    return std::count(token.begin(), token.end(), U'/') >= 2;
}

} // namespace

bool is_address_token(std::u32string_view token) {
    static constexpr std::u32string_view kCode = U"#<=>@_|~";
    static constexpr std::u32string_view kOpening = U"\"'([\u2018\u201C";
    std::size_t i = 0;
    while (i < token.size() && kOpening.find(token[i]) != std::u32string_view::npos) ++i;
    const std::u32string_view bare = token.substr(i);
    if (bare.empty()) return false;
    if (bare.find_first_of(kCode) != std::u32string_view::npos || is_path(bare)) return true;
    const std::string lower = common::to_lower(common::from_u32(bare));
    if (lower.find("://") != std::string::npos || lower.starts_with("www.")) return true;
    for (std::string_view scheme : kSlashlessSchemes)
        if (lower.size() > scheme.size() && lower.starts_with(scheme)) return true;
    if (bare.size() > 1 && bare[0] == U'.' && common::is_alphabetic(bare[1])) return true;
    for (std::size_t k = 0; k + 2 < bare.size(); ++k)
        if (common::is_alphabetic(bare[k]) && bare[k + 1] == U'.' && common::is_alphabetic(bare[k + 2])) return true;
    return false;
}

bool is_technical_token(std::u32string_view token) {
    for (char32_t c : token)
        if ((c >= '0' && c <= '9') || c == U'/') return true;
    return is_address_token(token);
}

std::vector<bool> token_marks(std::u32string_view chars, bool (*test)(std::u32string_view token)) {
    std::vector<bool> marks(chars.size(), false);
    std::size_t i = 0;
    while (i < chars.size()) {
        if (common::is_white_space(chars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && !common::is_white_space(chars[end])) ++end;
        if (test(chars.substr(i, end - i))) std::fill(marks.begin() + std::ptrdiff_t(i), marks.begin() + std::ptrdiff_t(end), true);
        i = end;
    }
    return marks;
}

bool is_sentence_start(std::u32string_view text, std::size_t p) {
    static constexpr std::u32string_view kSkipped = U"\"'(*-[\u201C\u2018";
    for (std::size_t i = std::min(p, text.size()); i > 0; --i) {
        const char32_t c = text[i - 1];
        if (common::is_white_space(c) || kSkipped.find(c) != std::u32string_view::npos) continue;
        return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U'\n';
    }
    return true;
}

std::vector<std::string> replacement_texts(const std::vector<CheckerFix>& fixes, std::u32string_view original) {
    const std::string original_text = common::from_u32(original);
    std::vector<std::string> out;
    for (const auto& fix : fixes) {
        std::string text;
        switch (fix.kind) {
        case CheckerFix::Kind::Replace: text = common::from_u32(fix.text); break;
        case CheckerFix::Kind::InsertAfter: text = original_text + common::from_u32(fix.text); break;
        case CheckerFix::Kind::Remove: break;
        }
        if (text != original_text) out.push_back(std::move(text));
    }
    return out;
}

bool suggestion_order(const TextSuggestion& a, const TextSuggestion& b) {
    const int own_a = a.rule.starts_with("Corvane") ? 0 : 1, own_b = b.rule.starts_with("Corvane") ? 0 : 1;
    if (a.start != b.start) return a.start < b.start;
    if (own_a != own_b) return own_a < own_b;
    return a.end < b.end;
}

void sort_suggestions(std::vector<TextSuggestion>& list) { std::stable_sort(list.begin(), list.end(), suggestion_order); }

} // namespace corvane
