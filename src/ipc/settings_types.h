#pragma once
// The settings record and its parts as the pages see them. Enumerations travel as their stored
// spellings (SettingEnum<E>); the log level is also read from a number 1..5 and in any letter case.
// The settings record is written as the store writes it, except that API keys are never sent to a
// page: each post_process_api_keys value is "".
#include "ipc/types.h"
#include "settings/settings.h"

namespace corvane::ipc {

template <class E>
concept StoredSettingEnum = std::is_enum_v<E> && requires { SettingEnum<E>::spellings; };

template <StoredSettingEnum E>
struct IpcType<E> : EnumType<E, IpcType<E>> {
    static constexpr std::string_view name = SettingEnum<E>::name;
    static constexpr auto spellings = SettingEnum<E>::spellings;
};

template <>
struct IpcType<LogLevel> : EnumType<LogLevel, IpcType<LogLevel>> {
    static constexpr std::string_view name = SettingEnum<LogLevel>::name;
    static constexpr auto spellings = SettingEnum<LogLevel>::spellings;
    static Decoded<LogLevel> decode(const common::ojson& v) {
        auto n = common::json::from_document(v);
        if (!n) return std::unexpected(n.error());
        return read_log_level(*n);
    }
};

template <>
struct IpcType<SecretMap> {
    static TypeExpr describe(TypeCollection& c);
    static common::ojson encode(const SecretMap& keys); // every value ""
};

template <>
struct IpcType<AppSettings> {
    static TypeExpr describe(TypeCollection& c);
    static common::ojson encode(const AppSettings& settings);
};

} // namespace corvane::ipc

VEMTRA_IPC_RECORD(corvane::ShortcutBinding, id, name, description, default_binding, current_binding)
VEMTRA_IPC_RECORD(corvane::PostProcessProvider, id, label, base_url, allow_base_url_edit, models_endpoint,
                  supports_structured_output)
VEMTRA_IPC_RECORD(corvane::LLMPrompt, id, name, prompt)
