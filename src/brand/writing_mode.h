#pragma once
// The kind of writing the offline cleanup assumes. Stored as "clinical_note" or "letter".
#include "common/strict_json.h"

#include <string_view>

namespace corvane {

enum class WritingMode { ClinicalNote = 0, Letter = 1 };

std::string_view writing_mode_spelling(WritingMode m);
// A string "clinical_note"/"letter" (exact case) or {"letter": null}.
common::json::JResult<WritingMode> read_writing_mode(const common::json::Node& n);

} // namespace corvane
