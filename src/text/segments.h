#pragma once
// Expanded text: what the phrase expander produces for a dictation and what paste, field
// streaming and the live stream deliver. A segment is a piece of text (dictated words, marks,
// the expansion of one inserted phrase) or a jump to a fill-in field.
//
// Producers write segments through SegmentWriter (text/punctuation.h), which owns the spacing,
// capitalisation and merging rules; consumers only read them.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// Where a field jump goes: the next or previous fill-in field, or the first field of the text
// just inserted (`count` is then the number of fields of that text; ignored for Next/Previous).
struct FieldJumpDirection {
    enum class Kind : std::uint8_t { Next, Previous, FirstOfInsert };
    Kind kind = Kind::Next;
    std::uint32_t count = 0;

    static FieldJumpDirection next() { return {Kind::Next, 0}; }
    static FieldJumpDirection previous() { return {Kind::Previous, 0}; }
    static FieldJumpDirection first_of_insert(std::uint32_t fields) { return {Kind::FirstOfInsert, fields}; }
    bool operator==(const FieldJumpDirection&) const = default;
};

// "Next", "Previous", "FirstOfInsert(3)" (the form log lines use).
std::string fmt_debug(FieldJumpDirection direction);

// One piece of an expanded text.
struct ExpansionSegment {
    enum class Kind : std::uint8_t { Text, Jump };

    // The library id of the inserted phrase this segment holds, when its index entry has one.
    std::optional<std::int64_t> library_id;
    Kind kind = Kind::Text;
    // The jump of a Jump segment.
    FieldJumpDirection jump;
    // The text of a Text segment (empty for a jump).
    std::string text;
    // The segment holds exactly one inserted phrase expansion (with the one space that may precede
    // it); later text never merges into it.
    bool inserted = false;

    static ExpansionSegment text_segment(std::string text, bool inserted = false) {
        ExpansionSegment s;
        s.text = std::move(text);
        s.inserted = inserted;
        return s;
    }
    static ExpansionSegment jump_segment(FieldJumpDirection direction) {
        ExpansionSegment s;
        s.kind = Kind::Jump;
        s.jump = direction;
        return s;
    }
    bool is_text() const { return kind == Kind::Text; }
    bool operator==(const ExpansionSegment&) const = default;
};

} // namespace corvane
