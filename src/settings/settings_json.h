#pragma once
// The JSON forms of the settings record and the migrations of stored settings.
//
// Stored value (settings_store.json, key "settings"): an object of all 77 members with keys in
// ascending byte order at every depth; the 32-bit volume widened exactly to a double; non-empty API
// keys protected (secret_box.h). Text (answers to the front end): compact, members in declaration
// order, the volume in its shortest 32-bit form, API keys as the record holds them.
#include "common/json_out.h"
#include "settings/secret_box.h"
#include "settings/settings.h"

#include <nlohmann/json.hpp>

namespace corvane {

// ---- reading -----------------------------------------------------------------------------------
// A stored value (object, or array of the fields in declaration order) into a record. Unknown keys
// are skipped; one bad value fails the whole read. Missing members take the default record's value,
// except selected_model ("keldra/parakeet-tdt-0.6b-v3-gguf"), experimental_field_streaming and
// experimental_typed_expander (false); bindings, push_to_talk and audio_feedback are required.
// A protected API key that cannot be opened reads as empty, with a warning, and its stored text is
// kept (SecretMap::unreadable) so that writing the record back does not lose it.
common::json::JResult<AppSettings> app_settings_from_value(const common::json::Node& value, SecretBox& secrets);

common::json::JResult<BindingsMap> deserialize_bindings_map(const common::json::Node& value);
common::json::JResult<std::vector<PostProcessProvider>> deserialize_post_process_providers(const common::json::Node& value);
common::json::JResult<std::vector<LLMPrompt>> deserialize_llm_prompts(const common::json::Node& value);
common::json::JResult<TextMap> deserialize_string_map(const common::json::Node& value);
common::json::JResult<ShortcutBinding> read_shortcut_binding(const common::json::Node& value);
common::json::JResult<PostProcessProvider> read_post_process_provider(const common::json::Node& value);
common::json::JResult<LLMPrompt> read_llm_prompt(const common::json::Node& value);

// ---- writing -----------------------------------------------------------------------------------
// The stored value; fails with "The key could not be stored securely: {cause}" when an API key
// cannot be protected (its key file cannot be made), so that no key is ever stored in the clear or
// dropped. A key that `in_the_clear` holds (the same key for the same provider: one the store holds
// in the clear already) is left as it is.
common::Result<nlohmann::json> app_settings_to_value(const AppSettings& settings, SecretBox& secrets,
                                                     const TextMap* in_the_clear = nullptr);
// Why a record or a stored value was refused when one of its API keys could not be protected.
std::string key_not_stored_securely(std::string_view cause);
// The API keys that a stored value holds in the clear, as versions before their protection stored
// them: provider id -> key.
TextMap keys_in_the_clear(const nlohmann::json& value);
// Protects the API keys that a stored value holds in the clear; fails as app_settings_to_value does.
common::Status protect_keys_in_the_clear(nlohmann::json& value, SecretBox& secrets);
// The text for the front end, and the same as a document.
std::string serialize_app_settings_json(const AppSettings& settings);
common::ojson app_settings_to_json(const AppSettings& settings);
// Records in declaration order, for the answers of the binding and prompt commands.
common::ojson shortcut_binding_to_json(const ShortcutBinding& binding);
common::ojson post_process_provider_to_json(const PostProcessProvider& provider);
common::ojson llm_prompt_to_json(const LLMPrompt& prompt);
std::string serialize_shortcut_binding_json(const ShortcutBinding& binding);
std::string serialize_llm_prompt_json(const LLMPrompt& prompt);

// ---- migrations --------------------------------------------------------------------------------
// One-time fixes of a record read from an older store, judged from the raw stored value: missing
// onboarding flag, missing what's-new version, schema version 0/1, missing overlay style. True when
// any step applied.
bool apply_settings_migrations(AppSettings& settings, const common::json::Node& raw);
// Brings the provider list and the key and model maps up to the default providers; never removes
// anything. True when anything was added or changed.
bool ensure_post_process_providers(AppSettings& settings);

} // namespace corvane
