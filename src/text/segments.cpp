#include "text/segments.h"

#include <fmt/core.h>

namespace corvane {

std::string fmt_debug(FieldJumpDirection direction) {
    switch (direction.kind) {
    case FieldJumpDirection::Kind::Next: return "Next";
    case FieldJumpDirection::Kind::Previous: return "Previous";
    case FieldJumpDirection::Kind::FirstOfInsert: return fmt::format("FirstOfInsert({})", direction.count);
    }
    return "Next";
}

} // namespace corvane
