#include "proofreading/grammar.h"

#include "common/clock.h"
#include "common/log.h"
#include "common/unicode.h"
#include "proofreading/doubled_letters.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace corvane::grammar {
namespace {
bool has_upper(std::u32string_view s) { return std::any_of(s.begin(), s.end(), common::is_uppercase); }

// Level, category and reason of a finding under the writing mode, or none when it is dropped.
struct Policy {
    std::uint8_t level;
    SuggestionCategory category;
    std::string reason;
};
std::optional<Policy> policy_for(std::string_view rule, LintKind kind, const CleanupOptions& options) {
    std::optional<Policy> out;
    if (const CleanupRule* r = rule_by_id(rule)) {
        const auto level = options.writing_mode == WritingMode::ClinicalNote ? r->level_clinical_note : r->level_letter;
        if (level == 0) return std::nullopt;
        out = Policy{level, r->clarity ? SuggestionCategory::Clarity : SuggestionCategory::Correctness,
                     std::string(r->description)};
    } else {
        if (options.writing_mode == WritingMode::ClinicalNote) return std::nullopt;
        const auto& row = LINT_KIND_POLICY[static_cast<std::size_t>(kind)];
        out = Policy{row.level_letter, row.category, std::string(row.reason)};
    }
    if (options.muted_rules.contains(rule)) return std::nullopt;
    return out;
}

// A letter of a word spelled with accents: a letter outside ASCII (é, ï, ç, ß, or one of another
// script) or a combining mark (an accent typed after its letter).
bool is_accented_letter(char32_t c) { return c > 0x7f && (common::is_alphabetic(c) || common::is_mark(c)); }

// The letters and marks of a text, lower-cased.
std::u32string letters_of(std::string_view text) {
    std::u32string out;
    for (char32_t c : common::to_u32(common::to_lower(text)))
        if (common::is_alphabetic(c) || common::is_mark(c)) out.push_back(c);
    return out;
}

// Whether the fix would put another word in place of a word spelled with accents ("naïve" to
// "nave", "façade" to "facade"): the dictionary does not know every such word, so its suggestion is
// offered, never applied on its own. A change of case or of the spaces and marks around the word
// keeps the word.
bool replaces_accented_word(std::string_view original, std::string_view replacement) {
    const auto chars = common::to_u32(original);
    return std::any_of(chars.begin(), chars.end(), is_accented_letter) && letters_of(original) != letters_of(replacement);
}

// The flags of a suggestion (its category, rule and level already set).
void set_flags(TextSuggestion& s, std::uint8_t level, bool spelling_confident, const JargonDictionary& snapshot) {
    const std::string& first = s.replacements.empty() ? std::string() : s.replacements.front();
    const bool jargon = is_jargon_word(first, s.original, *snapshot.jargon_words);
    const bool spell = s.rule == "SpellCheck";
    const bool accented = replaces_accented_word(s.original, first);
    s.auto_apply = level == 2 && (!spell || spelling_confident) && !jargon && !accented;
    if (jargon || accented || s.category == SuggestionCategory::Clarity) {
        s.confident = false;
    } else if (spell) {
        s.confident = spelling_confident;
    } else if (s.rule == "CorvaneDoubledLetter") {
        s.confident = true;
    } else if (s.rule == "CorvaneDoubledRealWord") {
        s.confident = false;
    } else {
        s.confident = level == 2;
    }
}

std::optional<TextSuggestion> from_doubled(const DoubledFinding& f, const CleanupOptions& options,
                                           const JargonDictionary& snapshot) {
    const std::string rule = f.real_word ? "CorvaneDoubledRealWord" : "CorvaneDoubledLetter";
    const auto policy = policy_for(rule, LintKind::Typo, options);
    if (!policy) return std::nullopt;
    TextSuggestion s;
    s.start = f.start;
    s.end = f.end;
    s.kind = std::string(lint_kind_name(LintKind::Typo));
    s.message = fmt::format("Did you mean \u201C{}\u201D?", f.replacement);
    s.original = f.original;
    s.replacements = {f.replacement};
    s.rule = rule;
    s.rule_label = rule_label(rule);
    s.category = policy->category;
    s.reason = policy->reason;
    set_flags(s, policy->level, false, snapshot);
    return s;
}

// The spelling filter: whether a SpellCheck finding may be reported, and its spelling confidence.
struct SpellingVerdict {
    bool keep = false;
    bool confident = false;
};
SpellingVerdict spelling_filter(std::u32string_view chars, const std::vector<bool>& technical, std::size_t start,
                                std::size_t end, std::u32string_view original, const std::string& first_replacement,
                                const CleanupOptions& options) {
    std::u32string stem(original);
    while (!stem.empty() && stem.back() == U'.') stem.pop_back();
    while (stem.size() >= 2 && stem.ends_with(U"'s")) stem.resize(stem.size() - 2);
    while (stem.size() >= 2 && stem.ends_with(U"\u2019s")) stem.resize(stem.size() - 2);
    const std::size_t capitals = std::size_t(std::count_if(stem.begin(), stem.end(), common::is_uppercase));
    if (stem.size() < 3 || capitals > 1 || std::any_of(stem.begin(), stem.end(), [](char32_t c) { return c >= '0' && c <= '9'; }))
        return {};
    const std::string stem_lower = common::to_lower(common::from_u32(stem));
    if (std::find(CLINICAL_ABBREVIATIONS.begin(), CLINICAL_ABBREVIATIONS.end(), stem_lower) != CLINICAL_ABBREVIATIONS.end())
        return {};
    if (start < technical.size() && technical[start]) return {};
    static constexpr std::u32string_view kBefore = U"#&./\\_@", kAfter = U"&/\\_@";
    if (start > 0 && kBefore.find(chars[start - 1]) != std::u32string_view::npos) return {};
    if (end < chars.size() && kAfter.find(chars[end]) != std::u32string_view::npos) return {};
    const std::string first_lower = common::to_lower(first_replacement);
    const std::size_t d = edit_distance(stem_lower, first_lower);
    if (common::is_uppercase(stem.front())) {
        if (d > 1 || !is_sentence_start(chars, start)) return {};
    } else if (options.writing_mode == WritingMode::ClinicalNote && d >= 2) {
        return {};
    }
    const bool confident = !has_upper(original) && edit_distance(common::to_lower(common::from_u32(original)), first_lower) <= 1;
    return {true, confident};
}

using Span = std::pair<std::size_t, std::size_t>;

// The characters of a text's technical tokens, and of its address tokens among them.
struct TokenMarks {
    std::vector<bool> technical;
    std::vector<bool> address;
    explicit TokenMarks(std::u32string_view chars)
        : technical(token_marks(chars, is_technical_token)), address(token_marks(chars, is_address_token)) {}
};

// Whether the span changes a marked character; an empty span, whether it falls inside a marked token.
bool touches(const std::vector<bool>& marks, std::size_t start, std::size_t end) {
    if (start == end) return start > 0 && start < marks.size() && marks[start - 1] && marks[start];
    return std::any_of(marks.begin() + std::ptrdiff_t(start), marks.begin() + std::ptrdiff_t(end), [](bool m) { return m; });
}

// One checker finding as a suggestion, or none when a check drops it.
std::optional<TextSuggestion> from_checker(const std::string& rule, const checker::Finding& f, std::u32string_view chars,
                                           const TokenMarks& marks, const std::vector<Span>& doubled_spans,
                                           const CleanupOptions& options, const JargonDictionary& snapshot) {
    if (f.start > f.end || f.end > chars.size()) return std::nullopt;
    // Addresses, paths and code stay as they are, whatever the rule.
    if (touches(marks.address, f.start, f.end)) return std::nullopt;
    const auto policy = policy_for(rule, f.kind, options);
    if (!policy) return std::nullopt;
    for (const auto& [s, e] : doubled_spans)
        if (f.start < e && s < f.end) return std::nullopt;
    const std::u32string_view original = chars.substr(f.start, f.end - f.start);
    const std::string original_text = common::from_u32(original);
    const std::string trimmed = common::to_lower(common::trim_ws(original_text));
    if (!trimmed.empty() && snapshot.custom_words->contains(trimmed)) return std::nullopt;
    auto replacements = replacement_texts(f.fixes, original);
    const bool spell = rule == "SpellCheck";
    if (spell && original.find(U'\'') == std::u32string_view::npos && original.find(U'\u2019') == std::u32string_view::npos)
        std::erase_if(replacements, [](const std::string& r) { return r.ends_with("'s") || r.ends_with("\u2019s"); });
    if (replacements.empty()) return std::nullopt;
    SpellingVerdict verdict{true, false};
    if (spell) {
        verdict = spelling_filter(chars, marks.technical, f.start, f.end, original, replacements.front(), options);
        if (!verdict.keep) return std::nullopt;
    }
    TextSuggestion s;
    s.start = f.start;
    s.end = f.end;
    s.kind = std::string(lint_kind_name(f.kind));
    s.message = f.message;
    s.original = original_text;
    s.replacements = std::move(replacements);
    s.rule = rule;
    s.rule_label = rule_label(rule);
    s.category = policy->category;
    s.reason = policy->reason;
    set_flags(s, policy->level, verdict.confident, snapshot);
    return s;
}

// Keeps the first suggestion and each later one that starts at or after the end of the last kept
// one and does not have its exact span.
void remove_overlaps(std::vector<TextSuggestion>& list) {
    std::vector<TextSuggestion> kept;
    for (auto& s : list) {
        if (!kept.empty()) {
            const auto& last = kept.back();
            if (s.start < last.end || (s.start == last.start && s.end == last.end)) continue;
        }
        kept.push_back(std::move(s));
    }
    list = std::move(kept);
}

} // namespace

const std::array<std::string_view, 120> CLINICAL_ABBREVIATIONS = {
    "pt", "pts", "yo", "hx", "fhx", "shx", "pmh", "psh", "fx", "dx", "ddx", "tx", "rx", "sx", "abx", "ppx",
    "hrs", "hr", "wk", "wks", "mo", "mos", "yr", "yrs", "min", "mins", "sec", "prn", "bid", "tid", "qid",
    "qhs", "qam", "qpm", "qd", "qod", "po", "iv", "im", "sq", "subq", "sl", "pr", "ng", "ngt", "gtt",
    "gtts", "inj", "neb", "nebs", "mcg", "mg", "ml", "kg", "cc", "meq", "mmol", "mmhg", "bpm", "abd", "nl",
    "nml", "wnl", "nad", "rrr", "ctab", "bilat", "ext", "resp", "neuro", "cardio", "ortho", "pulm", "gi",
    "gu", "ent", "ob", "gyn", "peds", "psych", "derm", "onc", "nephro", "rehab", "dispo", "tmax", "tele",
    "cath", "echo", "labs", "vitals", "ambulating", "incl", "approx", "pos", "neg", "cont", "hosp", "eval",
    "htn", "hld", "dm", "ckd", "chf", "cad", "copd", "afib", "gerd", "osa", "bph", "uti", "uri", "dvt",
    "etoh", "adls", "iadls", "nsaids", "nsaid", "ssri", "ssris"};

Proofreader::Engine Proofreader::build_engine(const JargonDictionary& snapshot) const {
    Engine engine;
    engine.rules = factory_(snapshot.dictionary);
    const checker::RuleConfig defaults = engine.rules->default_config();
    for (const auto& name : engine.rules->rule_names()) {
        const CleanupRule* rule = rule_by_id(name);
        engine.clinical_note_config[name] = rule && rule->level_clinical_note != 0;
        if (rule) {
            engine.letter_config[name] = rule->level_letter != 0;
        } else {
            const auto it = defaults.find(name);
            engine.letter_config[name] = it != defaults.end() && it->second;
        }
    }
    engine.generation = snapshot.generation;
    return engine;
}

checker::RuleFindings Proofreader::run_rules(const checker::Document& document, const JargonDictionary& snapshot,
                                             const CleanupOptions& options, const checker::RunLimits& limits) {
    std::lock_guard lock(engine_mu_);
    if (!engine_ || engine_->generation != snapshot.generation) {
        engine_.reset();
        engine_ = build_engine(snapshot);
    }
    checker::RuleConfig config =
        options.writing_mode == WritingMode::ClinicalNote ? engine_->clinical_note_config : engine_->letter_config;
    for (const auto& id : options.muted_rules)
        if (auto it = config.find(id); it != config.end()) it->second = false;
    engine_->rules->set_config(std::move(config));
    try {
        return engine_->rules->run(document, limits);
    } catch (const checker::Cancelled&) {
        throw; // the engine is sound: only this run ends
    } catch (...) {
        common::log::warn(kLogTarget, "grammar: the grammar checker failed; dropping the cached engine");
        engine_.reset();
        throw;
    }
}

std::vector<TextSuggestion> Proofreader::analyze_inner(std::string_view text, const CleanupOptions& options,
                                                      std::optional<common::CancellationToken> cancel) {
    std::u32string chars = common::to_u32(text);
    const JargonDictionary snapshot = slot_->snapshot();
    std::vector<TextSuggestion> list;
    std::vector<Span> doubled_spans;
    for (const auto& f : detect_doubled_letters(chars, *snapshot.dictionary, *snapshot.custom_words)) {
        if (auto s = from_doubled(f, options, snapshot)) {
            doubled_spans.emplace_back(s->start, s->end);
            list.push_back(std::move(*s));
        }
    }
    const checker::Document document = checker::parse_prose(chars);
    checker::RunLimits limits;
    limits.cancel = std::move(cancel);
    const checker::RuleFindings findings = run_rules(document, snapshot, options, limits);
    const TokenMarks marks(document.chars);
    for (const auto& [rule, rule_findings] : findings)
        for (const auto& f : rule_findings)
            if (auto s = from_checker(rule, f, document.chars, marks, doubled_spans, options, snapshot))
                list.push_back(std::move(*s));
    sort_suggestions(list);
    remove_overlaps(list);
    return list;
}

common::Result<std::vector<TextSuggestion>> Proofreader::analyze(std::string_view text, const CleanupOptions& options,
                                                                 std::optional<common::CancellationToken> cancel) {
    if (common::trim_ws(text).empty()) return std::vector<TextSuggestion>{};
    try {
        return analyze_inner(text, options, std::move(cancel));
    } catch (const checker::Cancelled&) {
        return common::err(std::string(kCancelled));
    } catch (...) {
        common::log::warn(kLogTarget, "grammar::analyze panicked");
        return common::err(std::string(kInternalError));
    }
}

std::string Proofreader::checker_cleanup(std::string_view text, const CleanupOptions& options,
                                         std::optional<common::CancellationToken> cancel) {
    try {
        auto fixed = apply_auto_fixes(text, analyze_inner(text, options, std::move(cancel)));
        if (fixed) return std::move(*fixed);
        common::log::warn(kLogTarget, "grammar: the checker's cleanup pass failed ({}); returning the text unchanged",
                          fixed.error());
    } catch (const checker::Cancelled&) {
        common::log::info(kLogTarget, "grammar: the cleanup check was cancelled; the text stays as it is");
    } catch (...) {
        common::log::warn(kLogTarget, "grammar: the checker's cleanup pass failed; returning the text unchanged");
    }
    return std::string(text);
}

void Proofreader::prewarm() {
    const auto start = std::chrono::steady_clock::now();
    (void)analyze("Warm up the cleanup engine.", CleanupOptions{{}, WritingMode::ClinicalNote});
    if (common::log::enabled(common::log::Level::Info, kLogTarget)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        common::log::info(kLogTarget, "grammar: cleanup engine prewarmed in {} ms", ms.count());
    }
}

std::optional<std::uint64_t> Proofreader::engine_generation() {
    std::lock_guard lock(engine_mu_);
    if (!engine_) return std::nullopt;
    return engine_->generation;
}

Proofreader& proofreader() {
    static Proofreader instance(checker::curated_rule_group, jargon_dictionary_slot());
    return instance;
}

common::Result<std::vector<TextSuggestion>> analyze(std::string_view text, const CleanupOptions& options,
                                                    std::optional<common::CancellationToken> cancel) {
    return proofreader().analyze(text, options, std::move(cancel));
}
std::vector<TextSuggestion> analyze_inner(std::string_view text, const CleanupOptions& options) {
    return proofreader().analyze_inner(text, options);
}
std::string checker_cleanup(std::string_view text, const CleanupOptions& options,
                            std::optional<common::CancellationToken> cancel) {
    return proofreader().checker_cleanup(text, options, std::move(cancel));
}
void prewarm() { proofreader().prewarm(); }

common::Result<std::string> apply_auto_fixes(std::string_view text, const std::vector<TextSuggestion>& suggestions) {
    std::u32string chars = common::to_u32(text);
    for (auto it = suggestions.rbegin(); it != suggestions.rend(); ++it) {
        if (!it->auto_apply || it->replacements.empty()) continue;
        if (it->end > chars.size() || it->start > it->end)
            return common::err(fmt::format("suggestion {}..{} does not fit a text of {} characters", it->start, it->end,
                                           chars.size()));
        chars.replace(it->start, it->end - it->start, common::to_u32(it->replacements.front()));
    }
    return common::from_u32(chars);
}

} // namespace corvane::grammar
