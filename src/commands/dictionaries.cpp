#include "commands/dictionaries.h"

#include "brand/brand.h"
#include "commands/app.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/opener.h"
#include "settings/settings.h"

#include <fmt/core.h>

namespace corvane::commands {
namespace {
constexpr std::string_view kUnreadable = "Your custom words file couldn't be read in full, so it was left unchanged.";

void create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

void rebuild(const DictionaryCommandsEnv& env, const std::vector<std::string>& enabled) {
    rebuild_jargon_dictionary(env.folder, enabled, *env.slot, env.include_medical);
}

bool is_removed_character(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'\'' || c == U'<' || c == U'>';
}

// Trimmed, without control characters and the four quoting characters, trimmed again.
std::string clean_word(std::string_view word) {
    std::string out;
    const std::string_view trimmed = common::trim_ws(word);
    for (std::size_t i = 0; i < trimmed.size();) {
        const std::size_t start = i;
        if (!is_removed_character(common::next_scalar(trimmed, i))) out.append(trimmed.substr(start, i - start));
    }
    return std::string(common::trim_ws(out));
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (common::is_white_space(common::next_scalar(s, i))) return true;
    return false;
}

// The words of custom.txt, or the refusal when it exists but could not be read whole.
common::Result<std::vector<std::string>> words_to_change(const DictionaryCommandsEnv& env) {
    auto file = load_custom_words_file(env.folder);
    if (!file.complete) return common::err(std::string(kUnreadable));
    return std::move(file.words);
}

} // namespace

DictionaryCommandsEnv dictionary_commands_env(shell::App& app) {
    DictionaryCommandsEnv env;
    env.folder = dictionaries_dir(app_data_dir(app));
    env.include_medical = brand().features.medical_dictionary;
    env.slot = &jargon_dictionary_slot();
    env.open_folder = [](const std::filesystem::path& folder) { return platform::open_with_system(folder.string()); };
    return env;
}

namespace packs {

std::vector<DictionaryPackInfo> get_dictionary_packs(const DictionaryCommandsEnv& env) {
    create_folder(env.folder);
    return list_dictionary_pack_infos(env.folder, get_settings().enabled_dictionary_packs, env.include_medical);
}

common::Status set_dictionary_pack_enabled(const DictionaryCommandsEnv& env, const std::string& id, bool enabled) {
    std::vector<std::string> packs;
    auto saved = save_settings([&](AppSettings& s) {
        std::erase(s.enabled_dictionary_packs, id);
        if (enabled) s.enabled_dictionary_packs.push_back(id);
        packs = s.enabled_dictionary_packs;
    });
    if (!saved) return saved;
    rebuild(env, packs);
    return {};
}

std::vector<DictionaryPackInfo> reload_dictionary_packs(const DictionaryCommandsEnv& env) {
    create_folder(env.folder);
    const auto enabled = get_settings().enabled_dictionary_packs;
    rebuild(env, enabled);
    return list_dictionary_pack_infos(env.folder, enabled, env.include_medical);
}

common::Status open_dictionaries_folder(const DictionaryCommandsEnv& env) {
    std::error_code ec;
    std::filesystem::create_directories(env.folder, ec);
    if (ec) return common::err(fmt::format("Failed to create dictionaries folder: {}", ec.message()));
    if (auto opened = env.open_folder(env.folder); !opened)
        return common::err(fmt::format("Failed to open dictionaries folder: {}", opened.error()));
    return {};
}

std::vector<std::string> get_custom_dictionary_words(const DictionaryCommandsEnv& env) {
    return read_custom_words_file(env.folder);
}

common::Result<std::vector<std::string>> add_custom_dictionary_word(const DictionaryCommandsEnv& env, std::string_view word) {
    const std::string cleaned = clean_word(word);
    if (cleaned.empty()) return common::err("Enter a word to add.");
    if (has_white_space(cleaned)) return common::err("A custom word can't contain spaces \u2014 add one word at a time.");
    if (common::char_count(cleaned) > kMaxCustomWordChars) return common::err("That word is too long (max 60 characters).");
    // custom.txt reads a line starting with "#" as a comment, so such a word would be lost.
    if (cleaned.front() == '#') return common::err("A custom word can't start with #.");
    auto words = words_to_change(env);
    if (!words) return words;
    const std::string lower = common::to_lower(cleaned);
    const bool present =
        std::any_of(words->begin(), words->end(), [&](const std::string& w) { return common::to_lower(w) == lower; });
    if (!present) words->push_back(cleaned);
    if (auto written = write_custom_words_file(env.folder, *words); !written) return common::err(written.error());
    auto saved = save_settings([](AppSettings& s) {
        auto& enabled = s.enabled_dictionary_packs;
        if (std::find(enabled.begin(), enabled.end(), "custom") == enabled.end()) enabled.push_back("custom");
    });
    if (!saved) return std::unexpected(saved.error());
    rebuild(env, get_settings().enabled_dictionary_packs);
    common::log::debug(kLogTarget, "custom words: {} after adding one", words->size());
    return words;
}

common::Result<std::vector<std::string>> remove_custom_dictionary_word(const DictionaryCommandsEnv& env,
                                                                      std::string_view word) {
    const std::string lower = common::to_lower(common::trim_ws(word));
    auto words = words_to_change(env);
    if (!words) return words;
    std::erase_if(*words, [&](const std::string& w) { return common::to_lower(w) == lower; });
    if (auto written = write_custom_words_file(env.folder, *words); !written) return common::err(written.error());
    rebuild(env, get_settings().enabled_dictionary_packs);
    return words;
}

} // namespace packs

std::vector<DictionaryPackInfo> get_dictionary_packs(shell::App& app) {
    return packs::get_dictionary_packs(dictionary_commands_env(app));
}
common::Status set_dictionary_pack_enabled(shell::App& app, std::string id, bool enabled) {
    return packs::set_dictionary_pack_enabled(dictionary_commands_env(app), id, enabled);
}
std::vector<DictionaryPackInfo> reload_dictionary_packs(shell::App& app) {
    return packs::reload_dictionary_packs(dictionary_commands_env(app));
}
common::Status open_dictionaries_folder(shell::App& app) {
    return packs::open_dictionaries_folder(dictionary_commands_env(app));
}
std::vector<std::string> get_custom_dictionary_words(shell::App& app) {
    return packs::get_custom_dictionary_words(dictionary_commands_env(app));
}
common::Result<std::vector<std::string>> add_custom_dictionary_word(shell::App& app, std::string word) {
    return packs::add_custom_dictionary_word(dictionary_commands_env(app), word);
}
common::Result<std::vector<std::string>> remove_custom_dictionary_word(shell::App& app, std::string word) {
    return packs::remove_custom_dictionary_word(dictionary_commands_env(app), word);
}

} // namespace corvane::commands
