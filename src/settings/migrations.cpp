// Bringing settings stored by older versions up to date.
#include "settings/settings_json.h"

#include "common/log.h"

namespace corvane {

using common::json::Kind;
using common::json::Node;

bool apply_settings_migrations(AppSettings& s, const Node& raw) {
    // A raw value that is not an object (the array form) lacks every key.
    auto member = [&](std::string_view key) -> const Node* { return raw.kind == Kind::Object ? raw.find(key) : nullptr; };
    bool applied = false;

    // A store from before the onboarding flag counts as onboarded when it already names a model.
    if (!member("onboarding_completed")) {
        s.onboarding_completed = !s.selected_model.empty();
        applied = true;
    }
    // A user upgrading from a build without the key is shown the current release's notes.
    if (!member("whats_new_last_seen_version")) {
        s.whats_new_last_seen_version.clear();
        applied = true;
    }
    std::uint64_t version = 0;
    if (const Node* v = member("settings_schema_version"); v && v->kind == Kind::UInt) version = v->uint;
    if (version == 0 && s.transcribe_gpu_device > 0) {
        s.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
        s.transcribe_gpu_device = -1;
    }
    if (version < 2) {
        s.update_checks_enabled = true;
        s.settings_schema_version = kSettingsSchemaVersion;
        applied = true;
    }
    // The overlay used to be hidden through the position "none".
    if (!member("overlay_style")) {
        const Node* pos = member("overlay_position");
        s.overlay_style = pos && pos->kind == Kind::String && pos->text == "none" ? OverlayStyle::None : OverlayStyle::Live;
        applied = true;
    }
    return applied;
}

bool ensure_post_process_providers(AppSettings& s) {
    bool changed = false;
    for (const auto& d : default_post_process_providers()) {
        auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                               [&](const PostProcessProvider& p) { return p.id == d.id; });
        if (it == s.post_process_providers.end()) {
            s.post_process_providers.push_back(d);
            changed = true;
        } else if (it->supports_structured_output != d.supports_structured_output) {
            common::log::debug(kLogTarget, "Updating supports_structured_output for provider '{}' from {} to {}", d.id,
                               it->supports_structured_output, d.supports_structured_output);
            it->supports_structured_output = d.supports_structured_output;
            changed = true;
        }
        changed |= s.post_process_api_keys.try_emplace(d.id).second;
        changed |= s.post_process_models.try_emplace(d.id).second;
    }
    return changed;
}

} // namespace corvane
