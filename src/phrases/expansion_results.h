#pragma once
// What callers make of expanded text: the library ids of the inserted phrases (usage counting),
// the automatic jump into the first field of an inserted phrase, the plain text, and the insert
// steps that delivery performs (text chunks with field jumps between them).
#include "text/segments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// One step of delivering an expansion: a text chunk, or a field jump.
struct InsertStep {
    enum class Kind : std::uint8_t { Text, Jump };
    Kind kind = Kind::Text;
    std::string text;             // Text
    bool contains_phrase = false; // Text: an inserted phrase contributed to it
    FieldJumpDirection jump;      // Jump
    bool operator==(const InsertStep&) const = default;
};

// The library ids of the inserted segments that have one, in order (repeats kept).
std::vector<std::int64_t> inserted_phrase_ids(const std::vector<ExpansionSegment>& segments);
// After each inserted phrase whose text holds fields, a FirstOfInsert jump with their count; the
// white space that the next text would carry into the field is removed (a text left empty goes).
std::vector<ExpansionSegment> add_field_auto_jumps(std::vector<ExpansionSegment> segments);
// The text of every text segment, in order.
std::string segments_to_text(const std::vector<ExpansionSegment>& segments);
// Consecutive text merged into one chunk (empty texts dropped), each jump a step of its own.
std::vector<InsertStep> segments_to_steps(const std::vector<ExpansionSegment>& segments);

} // namespace corvane
