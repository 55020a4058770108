// The default settings record: key bindings, post-processing providers and prompt, spoken field
// commands and the interface language.
#include "settings/settings.h"

#include "brand/brand.h"
#include "common/words.h"

#include <cstdlib>

namespace corvane {

namespace {

struct DefaultBinding {
    std::string_view id, name, description, shortcut;
};

constexpr std::array<DefaultBinding, 8> kDefaultBindings = {{
    {"transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space"},
    {"transcribe_with_post_process", "Transcribe with Post-Processing",
     "Converts your speech into text and applies AI post-processing.", "ctrl+shift+space"},
    {"cancel", "Cancel", "Cancels the current recording.", "escape"},
    {"cleanup_selection", "Clean Up Selected Text",
     "Copies the selected text, cleans it up (basic fixes by default, or your post-processing AI if configured), and pastes it back.",
     "ctrl+shift+u"},
    {"review_selection", "Review Selected Text",
     "Copies the selected text and opens a floating review card near the cursor to proofread (offline) or run an AI rewrite before pasting it back.",
     "ctrl+shift+e"},
    {"next_field", "Next Field",
     "Selects the next blank ([field] or ***) in the text box you're in, so dictation or typing replaces it.", "ctrl+shift+]"},
    {"previous_field", "Previous Field", "Selects the previous blank ([field] or ***) in the text box you're in.", "ctrl+shift+["},
    {"clear_fields", "Clear Remaining Fields", "Removes the blanks you didn't fill from the phrase that was just inserted.", ""},
}};

struct DefaultProvider {
    std::string_view id, label, base_url;
    bool allow_base_url_edit;
    bool supports_structured_output;
};

constexpr std::array<DefaultProvider, 8> kDefaultProviders = {{
    {"openai", "OpenAI", "https://api.openai.com/v1", false, true},
    {"zai", "Z.AI", "https://api.z.ai/api/paas/v4", false, true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", false, true},
    {"anthropic", "Anthropic", "https://api.anthropic.com/v1", false, false},
    {"groq", "Groq", "https://api.groq.com/openai/v1", false, false},
    {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", false, true},
    {"bedrock_mantle", "AWS Bedrock (Mantle)", "https://bedrock-mantle.us-east-1.api.aws/v1", false, true},
    {"custom", "Custom", "http://localhost:11434/v1", true, false},
}};

constexpr std::string_view kDefaultPrompt =
    "Clean this transcript:\n"
    "1. Fix spelling, capitalization, and punctuation errors\n"
    "2. Convert number words to digits (twenty-five \u2192 25, ten percent \u2192 10%, five dollars \u2192 $5)\n"
    "3. Replace spoken punctuation with symbols (period \u2192 ., comma \u2192 ,, question mark \u2192 ?)\n"
    "4. Remove filler words (um, uh, like as filler)\n"
    "5. Keep the language in the original version (if it was french, keep it in french for example)\n"
    "\n"
    "Preserve exact meaning and word order. Do not paraphrase or reorder content.\n"
    "\n"
    "Return only the cleaned transcript.\n"
    "\n"
    "Transcript:\n"
    "${output}";

struct FieldCommand {
    std::string_view phrase;
    FieldDirection direction;
};
constexpr std::array<FieldCommand, 4> kFieldCommands = {{
    {"next field", FieldDirection::Next},
    {"next blank", FieldDirection::Next},
    {"previous field", FieldDirection::Previous},
    {"previous blank", FieldDirection::Previous},
}};

// One locale value ("pt_BR.UTF-8@euro") as a language name ("pt-BR"); empty when it names none.
std::string language_of_locale(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string out(locale);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

} // namespace

std::optional<ShortcutBinding> bindings_map_insert(BindingsMap& map, std::string key, ShortcutBinding binding) {
    auto it = map.find(key);
    if (it == map.end()) {
        map.emplace(std::move(key), std::move(binding));
        return std::nullopt;
    }
    std::optional<ShortcutBinding> old = std::move(it->second);
    it->second = std::move(binding);
    return old;
}

std::vector<std::string> default_field_commands(FieldDirection direction) {
    std::vector<std::string> out;
    for (const auto& c : kFieldCommands)
        if (c.direction == direction) out.push_back(collapse_words(c.phrase));
    return out;
}

std::string default_app_language(const EnvLookup& env) {
    for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (!value) continue;
        std::string_view rest = *value;
        // LANGUAGE is a colon-separated list in order of preference; the others hold one locale.
        while (true) {
            auto colon = name == "LANGUAGE" ? rest.find(':') : std::string_view::npos;
            std::string lang = language_of_locale(rest.substr(0, colon));
            if (!lang.empty()) return lang;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "en";
}

std::string default_app_language() {
    return default_app_language([](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

std::vector<PostProcessProvider> default_post_process_providers() {
    std::vector<PostProcessProvider> out;
    out.reserve(kDefaultProviders.size());
    for (const auto& p : kDefaultProviders)
        out.push_back(PostProcessProvider{std::string(p.id), std::string(p.label), std::string(p.base_url),
                                          p.allow_base_url_edit, std::string("/models"), p.supports_structured_output});
    return out;
}

SecretMap default_post_process_api_keys() {
    SecretMap out;
    for (const auto& p : default_post_process_providers()) out.emplace(p.id, std::string());
    return out;
}

TextMap default_post_process_models() {
    TextMap out;
    for (const auto& p : default_post_process_providers()) out.emplace(p.id, std::string());
    return out;
}

std::vector<LLMPrompt> default_post_process_prompts() {
    return {LLMPrompt{"default_improve_transcriptions", "Improve Transcriptions", std::string(kDefaultPrompt)}};
}

AppSettings default_app_settings() {
    AppSettings s;
    for (const auto& b : kDefaultBindings)
        bindings_map_insert(s.bindings, std::string(b.id),
                            ShortcutBinding{std::string(b.id), std::string(b.name), std::string(b.description),
                                            std::string(b.shortcut), std::string(b.shortcut)});
    s.post_process_providers = default_post_process_providers();
    s.post_process_api_keys = default_post_process_api_keys();
    s.post_process_models = default_post_process_models();
    s.post_process_prompts = default_post_process_prompts();
    s.app_language = default_app_language();
    s.task_models = TextMap{};
    s.cleanup_writing_mode = brand().defaults.writing_mode;
    s.field_next_commands = default_field_commands(FieldDirection::Next);
    s.field_previous_commands = default_field_commands(FieldDirection::Previous);
    return s;
}

} // namespace corvane
