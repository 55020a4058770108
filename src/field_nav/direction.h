#pragma once
// Where a field jump goes: the next or previous blank, or the first blank of a text with `count`
// blanks that was just inserted before the caret.
#include <cstdint>
#include <string>

namespace corvane {

struct FieldJumpDirection {
    enum class Kind : std::uint8_t { Next, Previous, FirstOfInsert };
    Kind kind = Kind::Next;
    std::uint64_t count = 0; // FirstOfInsert only

    static FieldJumpDirection next() { return {Kind::Next, 0}; }
    static FieldJumpDirection previous() { return {Kind::Previous, 0}; }
    static FieldJumpDirection first_of_insert(std::uint64_t n) { return {Kind::FirstOfInsert, n}; }
    // A direction with a separate count (insert steps, injector messages): the count only
    // counts for FirstOfInsert.
    static FieldJumpDirection with_count(Kind kind, std::uint64_t n) {
        return {kind, kind == Kind::FirstOfInsert ? n : 0};
    }
    bool operator==(const FieldJumpDirection&) const = default;
};

// "Next", "Previous", "FirstOfInsert(3)"
std::string debug_text(const FieldJumpDirection& d);

enum class FieldJumpResult : std::uint8_t { ViaUiAutomation, ViaKeystrokes, NoField };
// "ViaUiAutomation", "ViaKeystrokes", "NoField"
std::string_view debug_text(FieldJumpResult r);

} // namespace corvane
