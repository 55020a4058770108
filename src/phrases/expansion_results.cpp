#include "phrases/expansion_results.h"

#include "common/unicode.h"
#include "phrases/placeholder.h"

namespace corvane {

std::vector<std::int64_t> inserted_phrase_ids(const std::vector<ExpansionSegment>& segments) {
    std::vector<std::int64_t> ids;
    for (const auto& s : segments)
        if (s.inserted && s.library_id) ids.push_back(*s.library_id);
    return ids;
}

std::vector<ExpansionSegment> add_field_auto_jumps(std::vector<ExpansionSegment> segments) {
    std::vector<ExpansionSegment> out;
    bool jumped = false;
    for (auto& s : segments) {
        if (jumped && s.is_text()) {
            s.text = std::string(common::trim_ws_start(s.text));
            jumped = false;
            if (s.text.empty()) continue;
        }
        out.push_back(std::move(s));
        const auto& added = out.back();
        if (!added.is_text() || !added.inserted) continue;
        const auto fields = find_field_spans(to_code_points(added.text)).size();
        if (fields == 0) continue;
        out.push_back(ExpansionSegment::jump_segment(FieldJumpDirection::first_of_insert(std::uint32_t(fields))));
        jumped = true;
    }
    return out;
}

std::string segments_to_text(const std::vector<ExpansionSegment>& segments) {
    std::string out;
    for (const auto& s : segments)
        if (s.is_text()) out += s.text;
    return out;
}

std::vector<InsertStep> segments_to_steps(const std::vector<ExpansionSegment>& segments) {
    std::vector<InsertStep> steps;
    for (const auto& s : segments) {
        if (!s.is_text()) {
            InsertStep jump;
            jump.kind = InsertStep::Kind::Jump;
            jump.jump = s.jump;
            steps.push_back(std::move(jump));
            continue;
        }
        if (s.text.empty()) continue;
        if (!steps.empty() && steps.back().kind == InsertStep::Kind::Text) {
            steps.back().text += s.text;
            steps.back().contains_phrase = steps.back().contains_phrase || s.inserted;
        } else {
            steps.push_back({InsertStep::Kind::Text, s.text, s.inserted, {}});
        }
    }
    return steps;
}

} // namespace corvane
