#include "common/words.h"

#include "common/unicode.h"

namespace corvane {
namespace {

bool is_ascii_punct(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

} // namespace

std::string trim_to_string(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_ascii_punct(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_ascii_punct(static_cast<unsigned char>(text[e - 1]))) --e;
    return common::to_lower(text.substr(b, e - b));
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t piece = 0, i = 0;
    auto cut = [&](std::size_t end) {
        if (end > piece) {
            std::string w = trim_to_string(text.substr(piece, end - piece));
            if (!w.empty()) out.push_back(std::move(w));
        }
    };
    while (i < text.size()) {
        std::size_t start = i;
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool sep;
        if (c < 0x80) {
            ++i;
            sep = c == '-' || c == ' ' || (c >= 0x09 && c <= 0x0D);
        } else {
            sep = common::is_white_space(common::next_scalar(text, i));
        }
        if (sep) {
            cut(start);
            piece = i;
        }
    }
    cut(text.size());
    return out;
}

std::string collapse_words(std::string_view text) { return join_strings(split_words(text), " "); }

std::string join_strings(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace corvane
