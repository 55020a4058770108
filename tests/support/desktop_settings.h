#pragma once
// What a user's desktop runs beside the window dictated into, for the application table's rows:
// a clipboard manager that takes every new clipboard text over, another keyboard layout, and an
// input method in its conversion mode. Each keeps its files in a folder of the test's own and
// ends with its object.
#include "support/child_process.h"

#include <filesystem>
#include <map>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// CopyQ, with a command of its own that copies each new clipboard text into the clipboard again:
// CLIPBOARD is the manager's own after every change of owner, and the text is in its history, as
// with the managers that keep the clipboard alive past its owner. Throws when it does not start or
// does not take the clipboard over.
class ClipboardManager {
public:
    ClipboardManager(const std::string& display, const std::filesystem::path& folder);
    ~ClipboardManager();
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    // Every text its history holds, each followed by a newline; nothing when it does not answer.
    std::optional<std::string> history() const;
    // Empties its history; throws when it does not answer.
    void forget();
    // The user copies `text` (xclip) until the manager has taken it over (xclip ends once it has
    // lost it): CopyQ now and then lets a change of owner pass unseen, more often just after it
    // starts to watch the clipboard. False when it never takes it within `limit`.
    bool takes_over_copy(const std::string& text, std::chrono::seconds limit) const;

private:
    // The numbers of its history's rows, for the client's commands; throws when it does not answer.
    std::vector<std::string> rows() const;
    // The copyq client with the arguments, run against this manager; its exit code.
    int client(const std::vector<std::string>& args, std::string* out = nullptr) const;

    std::filesystem::path folder_;
    std::string display_;
    std::map<std::string, std::optional<std::string>> env_; // the server's and the client's
    std::unique_ptr<ChildProcess> server_;
};

// Sets the display's keyboard layouts and options (setxkbmap "ru,us", "grp:alt_shift_toggle"): the
// first layout's group is the active one. Throws when setxkbmap fails.
void set_keyboard_layout(const std::string& display, const std::string& layouts, const std::string& options);

// IBus on the test's session bus, with Anthy as its engine in hiragana input (its conversion mode:
// the Latin letters typed become kana, and Return commits what they became). The program whose
// keys it is to take is started with input_method_env(). Throws when the daemon does not start or
// the engine cannot be selected.
class InputMethod {
public:
    InputMethod(const std::string& display, const std::filesystem::path& config_home);
    ~InputMethod();
    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    // The variables that make GTK, Qt and X input method clients use IBus.
    static std::map<std::string, std::optional<std::string>> input_method_env();
    // Selects the engine again (after a window that takes its keys has started); throws when the
    // daemon does not have it selected.
    void select_engine();

private:
    int ibus(const std::vector<std::string>& args, std::string* out = nullptr) const;

    std::string display_;
    std::filesystem::path config_home_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace test_support
