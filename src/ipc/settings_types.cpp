#include "ipc/settings_types.h"

#include "settings/settings_json.h"

#include <array>

namespace corvane::ipc {

namespace {
// The fields a reader may find missing are all but these.
constexpr std::array<std::string_view, 4> kRequiredSettings = {"bindings", "push_to_talk", "audio_feedback",
                                                                "external_script_path"};
bool optional_setting(std::string_view name) {
    for (auto required : kRequiredSettings)
        if (required == name) return false;
    return true;
}
} // namespace

TypeExpr IpcType<SecretMap>::describe(TypeCollection& c) {
    return c.reference<SecretMap>([](TypeCollection&) {
        NamedType t;
        t.name = "SecretMap";
        t.shape = NamedType::Shape::Custom;
        t.typescript = "{ [key in string]?: string }";
        return t;
    });
}

common::ojson IpcType<SecretMap>::encode(const SecretMap& keys) {
    common::ojson out = common::ojson::object();
    for (const auto& [provider, key] : keys) out[provider] = "";
    return out;
}

TypeExpr IpcType<AppSettings>::describe(TypeCollection& c) {
    return c.reference<AppSettings>([](TypeCollection& inner) {
        NamedType t;
        t.name = "AppSettings";
        t.shape = NamedType::Shape::Struct;
#define VEMTRA_SETTINGS_FIELD(name, type, init) \
    t.fields.push_back(FieldType{#name, ipc::describe<type>(inner), optional_setting(#name)});
        CORVANE_APP_SETTINGS_FIELDS(VEMTRA_SETTINGS_FIELD)
#undef VEMTRA_SETTINGS_FIELD
        return t;
    });
}

common::ojson IpcType<AppSettings>::encode(const AppSettings& settings) {
    common::ojson out = app_settings_to_json(settings);
    out["post_process_api_keys"] = IpcType<SecretMap>::encode(settings.post_process_api_keys);
    return out;
}

} // namespace corvane::ipc
