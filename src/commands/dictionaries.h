#pragma once
// Command bodies of the Dictionaries settings page: the pack list, turning packs on and off,
// reloading the folder, opening it, and the user's own words (custom.txt). Every change rebuilds
// the dictionary the proofreading analysis uses.
#include "common/result.h"
#include "proofreading/dictionary_packs.h"
#include "ipc/command.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::commands {

// The bodies the command table calls: the dictionaries of the application's data folder, the
// brand's medical pack switch, the process-wide dictionary slot and the system's file manager.
std::vector<DictionaryPackInfo> get_dictionary_packs(shell::App& app);
common::Status set_dictionary_pack_enabled(shell::App& app, std::string id, bool enabled);
std::vector<DictionaryPackInfo> reload_dictionary_packs(shell::App& app);
common::Status open_dictionaries_folder(shell::App& app);
std::vector<std::string> get_custom_dictionary_words(shell::App& app);
common::Result<std::vector<std::string>> add_custom_dictionary_word(shell::App& app, std::string word);
common::Result<std::vector<std::string>> remove_custom_dictionary_word(shell::App& app, std::string word);

struct DictionaryCommandsEnv {
    std::filesystem::path folder;  // the dictionaries folder
    bool include_medical = false;  // the brand offers the built-in medical pack
    JargonDictionarySlot* slot = nullptr;
    // Opens a folder in the file manager (started with an argument vector, never a shell).
    std::function<common::Status(const std::filesystem::path&)> open_folder;
};
// The dictionaries of the application's data folder (the one commands use, app_data_dir), the
// brand's switch, the process-wide slot, xdg-open.
DictionaryCommandsEnv dictionary_commands_env(shell::App& app);

// The same commands over a given environment.
namespace packs {
std::vector<DictionaryPackInfo> get_dictionary_packs(const DictionaryCommandsEnv& env);
// Stores the pack's switch and rebuilds; nothing changes when the settings cannot be saved.
common::Status set_dictionary_pack_enabled(const DictionaryCommandsEnv& env, const std::string& id, bool enabled);
std::vector<DictionaryPackInfo> reload_dictionary_packs(const DictionaryCommandsEnv& env);
// Errors: "Failed to create dictionaries folder: {}", "Failed to open dictionaries folder: {}".
common::Status open_dictionaries_folder(const DictionaryCommandsEnv& env);
std::vector<std::string> get_custom_dictionary_words(const DictionaryCommandsEnv& env);
// The word list as written, or a validation or write message.
common::Result<std::vector<std::string>> add_custom_dictionary_word(const DictionaryCommandsEnv& env, std::string_view word);
common::Result<std::vector<std::string>> remove_custom_dictionary_word(const DictionaryCommandsEnv& env,
                                                                      std::string_view word);
} // namespace packs

} // namespace corvane::commands

VEMTRA_IPC_RECORD(corvane::DictionaryPackInfo, id, label, enabled, term_count)
