#include "cleanup/cleanup.h"

#include "common/unicode.h"
#include "text/cleanup_rules.h"
#include "proofreading/grammar.h"
#include "text/punctuation.h"

namespace corvane::cleanup {
namespace {


// Each line reduced to its words joined by one space; lines joined by line feeds; trimmed.
std::string collapse_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const auto words = split_whitespace_words(text.substr(start, end == std::string_view::npos ? end : end - start));
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) out += ' ';
            out += words[i];
        }
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return std::string(common::trim_ws(out));
}

// The text as characters, each marked when it belongs to an address token (which stays as it is).
struct MarkedText {
    std::u32string chars;
    std::vector<bool> kept;

    explicit MarkedText(std::string_view text) : chars(common::to_u32(text)), kept(token_marks(chars, is_address_token)) {}
    MarkedText() = default;
    void push(char32_t c, bool k) {
        chars += c;
        kept.push_back(k);
    }
};

bool is_spacing_mark(char32_t c) { return c == U'!' || c == U',' || c == U':' || c == U';' || c == U'?'; }
bool is_closing_mark(char32_t c) { return is_spacing_mark(c) || c == U'.' || c == U')'; }
bool is_opener(char32_t c) { return common::is_white_space(c) || c == U'"' || c == U'(' || c == U'\u201C' || c == U'\u2018'; }
bool is_closer(char32_t c) {
    return common::is_white_space(c) || c == U'!' || c == U'"' || c == U'\'' || c == U')' || c == U',' || c == U'.' ||
           c == U':' || c == U';' || c == U'?' || c == U'\u2019';
}

// No space before , ; : ! ? . ) unless the mark begins an address (" .bashrc").
MarkedText remove_space_before_marks(const MarkedText& in) {
    MarkedText out;
    for (std::size_t i = 0; i < in.chars.size(); ++i) {
        const bool before_mark = in.chars[i] == U' ' && i + 1 < in.chars.size() && is_closing_mark(in.chars[i + 1]) &&
                                 !in.kept[i + 1];
        if (!before_mark) out.push(in.chars[i], in.kept[i]);
    }
    return out;
}

// A space after , ; : ! ? before a letter, outside addresses.
MarkedText space_after_marks(const MarkedText& in) {
    MarkedText out;
    for (std::size_t i = 0; i < in.chars.size(); ++i) {
        out.push(in.chars[i], in.kept[i]);
        if (is_spacing_mark(in.chars[i]) && !in.kept[i] && i + 1 < in.chars.size() && common::is_alphabetic(in.chars[i + 1]))
            out.push(U' ', false);
    }
    return out;
}

// Capitals at the start and after a sentence end, a lone "i" as "I"; an address that starts a
// sentence keeps its letters as they are.
std::string capitalize(const MarkedText& in) {
    const auto& chars = in.chars;
    std::string out;
    bool capital = true;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const bool lone_i = c == U'i' && (i == 0 || is_opener(chars[i - 1])) && (i + 1 == chars.size() || is_closer(chars[i + 1]));
        if (in.kept[i]) {
            common::append_utf8(out, c);
            capital = false;
        } else if (lone_i) {
            out += 'I';
            capital = false;
        } else if (capital && common::is_alphabetic(c)) {
            out += common::char_to_upper(c);
            capital = false;
        } else {
            common::append_utf8(out, c);
        }
        const bool end_mark = (c == U'.' || c == U'!' || c == U'?') && (i + 1 == chars.size() || common::is_white_space(chars[i + 1]));
        if (c == U'\n' || end_mark) capital = true;
    }
    return out;
}

} // namespace

LLMPrompt cleanup_prompt() {
    return LLMPrompt{"__corvane_cleanup__", "Clean up selected text",
                     "Clean up the following text: fix spelling, grammar, punctuation, and capitalization, and improve "
                     "clarity while preserving the original meaning, tone, and any formatting. Do not add commentary, "
                     "explanations, or quotation marks \u2014 return only the corrected text.\n\n${output}"};
}

std::string cleanup_text(const AppSettings& settings, std::string_view text, const PostProcess& post_process,
                         std::optional<common::CancellationToken> cancel) {
    if (post_process) {
        AppSettings copy = settings;
        copy.post_process_prompts.push_back(cleanup_prompt());
        copy.post_process_selected_prompt_id = "__corvane_cleanup__";
        auto answer = post_process(copy, text);
        if (answer && !common::trim_ws(*answer).empty()) return std::move(*answer);
    }
    const CleanupOptions options = CleanupOptions::from_settings(settings);
    std::string checked(text);
    if (!common::trim_ws(text).empty()) checked = grammar::checker_cleanup(text, options, std::move(cancel));
    return tidy_text(checked);
}

std::string tidy_text(std::string_view text) {
    return capitalize(space_after_marks(remove_space_before_marks(MarkedText(collapse_lines(text)))));
}

} // namespace corvane::cleanup
