#pragma once
// The proofreading analysis: a text and its CleanupOptions in, the ordered list of suggestions out
// (what the review card shows and what the cleanup hotkey applies). It joins doubled-letter
// detection and the grammar checker's rule group and applies, between them and the caller, the
// writing mode's policy (CLEANUP_RULES, LINT_KIND_POLICY), the muted rules, the custom words, the
// medical safety filter for spelling findings, the order and the overlap removal.
//
// One configured checker (the engine) is kept per dictionary generation and rebuilt when the packs
// change; only the rule run is serialised (under the engine lock). The dictionary slot's lock and
// the engine lock are never held together. Failures of the checker never escape analyze(): they
// are logged and answered with "The offline checker hit an internal error.", and the next analysis
// builds a new engine.
//
// Callers: the analyze_text command and the review flow run analyze() on the blocking pool; the
// selection cleanup calls checker_cleanup(); start-up runs prewarm() on a background thread.
#include "common/result.h"
#include "proofreading/checker.h"
#include "text/cleanup_rules.h"
#include "proofreading/dictionary_packs.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::grammar {

inline constexpr std::string_view kInternalError = "The offline checker hit an internal error.";
// The answer of an analysis whose cancellation token was cancelled while it ran.
inline constexpr std::string_view kCancelled = "The check was cancelled.";

// The clinical abbreviations the spelling filter never reports.
extern const std::array<std::string_view, 120> CLINICAL_ABBREVIATIONS;

class Proofreader {
public:
    Proofreader(checker::RuleGroupFactory factory, JargonDictionarySlot& slot)
        : factory_(std::move(factory)), slot_(&slot) {}

    // An empty list for a blank text (nothing is built); the internal-error text when the pass
    // failed, kCancelled when `cancel` was cancelled before it ended.
    common::Result<std::vector<TextSuggestion>> analyze(std::string_view text, const CleanupOptions& options,
                                                        std::optional<common::CancellationToken> cancel = std::nullopt);
    // The pass itself; a failure of the checker is raised after the engine was dropped, a
    // cancellation as checker::Cancelled.
    std::vector<TextSuggestion> analyze_inner(std::string_view text, const CleanupOptions& options,
                                              std::optional<common::CancellationToken> cancel = std::nullopt);
    // The text with every auto_apply suggestion applied (last first); the text unchanged when the
    // pass fails or is cancelled.
    std::string checker_cleanup(std::string_view text, const CleanupOptions& options,
                                std::optional<common::CancellationToken> cancel = std::nullopt);
    // Builds the engine ahead of the first use by analysing a short text.
    void prewarm();

    // The generation of the engine now built, or none (for tests).
    std::optional<std::uint64_t> engine_generation();

private:
    struct Engine {
        std::unique_ptr<checker::RuleGroup> rules;
        checker::RuleConfig clinical_note_config;
        checker::RuleConfig letter_config;
        std::uint64_t generation = 0;
    };
    checker::RuleFindings run_rules(const checker::Document& document, const JargonDictionary& snapshot,
                                    const CleanupOptions& options, const checker::RunLimits& limits);
    Engine build_engine(const JargonDictionary& snapshot) const;

    checker::RuleGroupFactory factory_;
    JargonDictionarySlot* slot_;
    std::mutex engine_mu_; // the engine lock: engine check, configuration and the rule run
    std::optional<Engine> engine_;
};

// The process-wide proofreader: the curated rule group over the process-wide dictionary slot.
Proofreader& proofreader();
common::Result<std::vector<TextSuggestion>> analyze(std::string_view text, const CleanupOptions& options,
                                                    std::optional<common::CancellationToken> cancel = std::nullopt);
std::vector<TextSuggestion> analyze_inner(std::string_view text, const CleanupOptions& options);
std::string checker_cleanup(std::string_view text, const CleanupOptions& options,
                            std::optional<common::CancellationToken> cancel = std::nullopt);
// Analyses "Warm up the cleanup engine." and logs how long it took.
void prewarm();

// Applies every auto_apply suggestion that has a replacement, from the last to the first; an
// error when a range does not fit the text.
common::Result<std::string> apply_auto_fixes(std::string_view text, const std::vector<TextSuggestion>& suggestions);

} // namespace corvane::grammar
