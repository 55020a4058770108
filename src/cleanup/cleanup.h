#pragma once
// Cleanup of a selected text: what the cleanup hotkey pastes and what preview_cleanup answers.
// The post-processing step is asked first with the built-in cleanup prompt; when it gives no text
// (always, in an edition without AI post-processing) the offline path runs: the checker's
// automatic fixes for the writing mode and muted rules, then tidy_text.
#include "common/cancel.h"
#include "settings/settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::cleanup {

// The built-in prompt offered to post-processing (id "__corvane_cleanup__").
LLMPrompt cleanup_prompt();

// Post-processing of a text with a settings record: its answer, or none.
using PostProcess = std::function<std::optional<std::string>(const AppSettings& settings, std::string_view text)>;

// The cleaned text; never fails. Without a post-processing step the offline path always runs. A
// cancelled token ends the checker's pass early, leaving its fixes out.
std::string cleanup_text(const AppSettings& settings, std::string_view text, const PostProcess& post_process = {},
                         std::optional<common::CancellationToken> cancel = std::nullopt);

// White space, the space around punctuation and capitals: each line's words joined by one space,
// no space before , ; : ! ? . ), a space after , ; : ! ? before a letter, capitals at the start
// and after a sentence end, a lone "i" as "I". Addresses, paths and code (is_address_token) stay as
// they are: "mailto:bob" is neither spaced nor capitalised.
std::string tidy_text(std::string_view text);

} // namespace corvane::cleanup
