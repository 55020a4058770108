#include "phrases/placeholder.h"

#include "common/unicode.h"

#include <algorithm>

namespace corvane {
namespace {

constexpr std::size_t kMaxLabelChars = 60;

// The end of a bracket blank that starts at i, or nothing.
std::optional<std::size_t> bracket_blank_end(std::u32string_view t, std::size_t i) {
    const std::size_t last = std::min(t.size(), i + kMaxLabelChars + 2); // positions i+1 ..= i+61
    for (std::size_t k = i + 1; k < last; ++k) {
        const char32_t c = t[k];
        if (c == U'[' || c == U'\n' || c == U'\r') return std::nullopt;
        if (c == U']') {
            if (k == i + 1) return std::nullopt;
            if (k + 1 < t.size() && t[k + 1] == U'(') return std::nullopt;
            return k + 1;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<BlankSpan> find_field_spans(std::u32string_view t) {
    std::vector<BlankSpan> out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == U'*') {
            std::size_t r = 0;
            while (i + r < t.size() && t[i + r] == U'*') ++r;
            if (r == 3) out.push_back({i, i + 3});
            i += r;
        } else if (t[i] == U'[') {
            if (auto end = bracket_blank_end(t, i)) {
                out.push_back({i, *end});
                i = *end;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return out;
}

std::u32string to_code_points(std::string_view text) {
    const std::string valid = common::is_valid_utf8(text) ? std::string(text) : common::utf8_lossy(text);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) out.push_back(common::next_scalar(valid, i));
    return out;
}

std::u32string to_record_code_points(std::string_view text) {
    std::u32string in = to_code_points(text), out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == U'\r') {
            out.push_back(U'\n');
            if (i + 1 < in.size() && in[i + 1] == U'\n') ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) common::append_utf8(out, c);
    return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) (void)common::next_scalar(text, i);
    return std::string(text.substr(0, i));
}

std::optional<KeystrokePlan> plan_caret_moves(std::size_t anchor, std::size_t caret, std::size_t start,
                                              std::size_t end) {
    KeystrokePlan plan;
    auto add = [&](CaretKey k, std::size_t n) {
        // Past the limit the plan is refused anyway: stop growing it.
        plan.insert(plan.end(), std::min(n, kMaxPlanKeys + 1), k);
    };
    auto move_from = [&](std::size_t p) {
        if (start > p) add(CaretKey::Right, start - p);
        else add(CaretKey::Left, p - start);
    };
    if (anchor == caret) {
        move_from(anchor);
    } else {
        const std::size_t m = std::min(anchor, caret), M = std::max(anchor, caret);
        if (start < M) {
            add(CaretKey::Left, 1);
            move_from(m);
        } else {
            add(CaretKey::Right, 1);
            add(CaretKey::Right, start - M);
        }
    }
    if (end > start) add(CaretKey::ShiftRight, end - start);
    if (plan.size() > kMaxPlanKeys) return std::nullopt;
    return plan;
}

std::optional<std::pair<std::size_t, std::size_t>> simulate_keystroke_plan(std::u32string& text, std::size_t anchor,
                                                                           std::size_t caret, const KeystrokePlan& plan) {
    for (CaretKey k : plan) {
        const std::size_t m = std::min(anchor, caret), M = std::max(anchor, caret);
        const bool selection = m != M;
        switch (k) {
        case CaretKey::Left:
            if (selection) anchor = caret = m;
            else if (caret == 0) return std::nullopt;
            else anchor = caret = caret - 1;
            break;
        case CaretKey::Right:
            if (selection) anchor = caret = M;
            else if (caret >= text.size()) return std::nullopt;
            else anchor = caret = caret + 1;
            break;
        case CaretKey::ShiftLeft:
            if (caret == 0) return std::nullopt;
            --caret;
            break;
        case CaretKey::ShiftRight:
            if (caret >= text.size()) return std::nullopt;
            ++caret;
            break;
        case CaretKey::Delete:
            if (selection) {
                text.erase(m, M - m);
                anchor = caret = m;
            } else if (caret >= text.size()) {
                return std::nullopt;
            } else {
                text.erase(caret, 1);
            }
            break;
        }
    }
    return std::pair{anchor, caret};
}

void splice_at_caret(InsertionRecord& r, std::u32string_view chars) {
    const std::size_t m = std::min(r.anchor, r.caret), M = std::max(r.anchor, r.caret);
    r.text.replace(m, M - m, chars);
    r.anchor = r.caret = m + chars.size();
}

} // namespace corvane
