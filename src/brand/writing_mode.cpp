#include "brand/writing_mode.h"

#include <array>

namespace corvane {
namespace {
constexpr std::array<std::string_view, 2> kSpellings = {"clinical_note", "letter"};
}

std::string_view writing_mode_spelling(WritingMode m) { return kSpellings[static_cast<std::size_t>(m)]; }

common::json::JResult<WritingMode> read_writing_mode(const common::json::Node& n) {
    auto idx = common::json::read_variant(n, "WritingMode", kSpellings);
    if (!idx) return std::unexpected(idx.error());
    return static_cast<WritingMode>(*idx);
}

} // namespace corvane
