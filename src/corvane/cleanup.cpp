#include "corvane/cleanup.h"

#include "common/unicode.h"
#include "corvane/cleanup_rules.h"
#include "corvane/grammar.h"
#include "corvane/punctuation.h"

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

std::string remove_space_before_marks(std::string text) {
    for (std::string_view pair : {" ,", " ;", " :", " !", " ?", " .", " )"}) {
        std::string out;
        out.reserve(text.size());
        std::size_t pos = 0;
        for (std::size_t hit; (hit = text.find(pair, pos)) != std::string::npos; pos = hit + 2) {
            out.append(text, pos, hit - pos);
            out += pair[1];
        }
        out.append(text, pos);
        text = std::move(out);
    }
    return text;
}

bool is_spacing_mark(char32_t c) { return c == U'!' || c == U',' || c == U':' || c == U';' || c == U'?'; }
bool is_opener(char32_t c) { return common::is_white_space(c) || c == U'"' || c == U'(' || c == U'\u201C' || c == U'\u2018'; }
bool is_closer(char32_t c) {
    return common::is_white_space(c) || c == U'!' || c == U'"' || c == U'\'' || c == U')' || c == U',' || c == U'.' ||
           c == U':' || c == U';' || c == U'?' || c == U'\u2019';
}

std::u32string space_after_marks(const std::u32string& chars) {
    std::u32string out;
    out.reserve(chars.size() + 8);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        out += chars[i];
        if (is_spacing_mark(chars[i]) && i + 1 < chars.size() && common::is_alphabetic(chars[i + 1])) out += U' ';
    }
    return out;
}

std::string capitalize(const std::u32string& chars) {
    std::string out;
    bool capital = true;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const bool lone_i = c == U'i' && (i == 0 || is_opener(chars[i - 1])) && (i + 1 == chars.size() || is_closer(chars[i + 1]));
        if (lone_i) {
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
    std::string collapsed = remove_space_before_marks(collapse_lines(text));
    return capitalize(space_after_marks(common::to_u32(collapsed)));
}

} // namespace corvane::cleanup
