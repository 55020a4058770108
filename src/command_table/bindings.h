#pragma once
// The pages' typed bindings (ui/src/bindings.ts): `commands`, one method per command of the table,
// `events`, one member per typed event, and the types both use. Written by the build tool
// gen-bindings; the file is checked in.
#include <string>
#include <string_view>

namespace corvane::ipc {

// The whole TypeScript module. Two different types exported under one name are an error
// (std::runtime_error): the pages could not tell them apart.
std::string bindings_typescript();

// "change_ptt_setting" -> "changePttSetting", "check_icd10_codes" -> "checkIcd10Codes"
std::string camel_case(std::string_view snake);

} // namespace corvane::ipc
