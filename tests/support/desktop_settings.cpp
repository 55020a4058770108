#include "support/desktop_settings.h"

#include "support/pulse_server.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The PATH of a program whose own helpers are scripts of the system's Python (IBus's Anthy engine
// runs `python3` by name): the system's folders first.
std::string system_path_first() {
    const char* path = std::getenv("PATH");
    return std::string("/usr/bin:/bin") + (path && *path ? ":" + std::string(path) : "");
}

} // namespace

ClipboardManager::ClipboardManager(const std::string& display, const fs::path& folder) : folder_(folder), display_(display) {
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
    // An automatic command runs on every clipboard change that is not the manager's own (and on
    // the changes of the mouse selection, which it leaves alone: a selection copied into the
    // clipboard would replace the user's clipboard whenever text is selected).
    write_file(folder_ / "config" / "copyq" / "copyq-commands.ini",
               "[Commands]\n1\\Name=Keep every text\n1\\Automatic=true\n1\\Input=text/plain\n"
               "1\\Command=\"copyq: if (isClipboard()) copy(input())\"\nsize=1\n");
    // Its own home and per-user folders: its settings, history and socket.
    env_ = {{"DISPLAY", display},
            {"HOME", folder_.string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"XDG_CACHE_HOME", (folder_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
            {"QT_QPA_PLATFORM", "xcb"}};
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/copyq"}, env_, folder_);
    if (!eventually([&] { return !server_->running() || client({"size"}) == 0; }, std::chrono::seconds(60)) ||
        !server_->running())
        throw std::runtime_error("the clipboard manager did not start: " + server_->err());
    // It takes the clipboard from a program that owns it, once it watches the clipboard (a while
    // after it answers).
    if (!takes_over_copy("the clipboard manager's text", std::chrono::seconds(60)))
        throw std::runtime_error("the clipboard manager does not take the clipboard over: " + server_->err());
}

bool ClipboardManager::takes_over_copy(const std::string& text, std::chrono::seconds limit) const {
    const auto file = folder_ / "copied.txt";
    write_file(file, text);
    return eventually(
        [&] {
            ChildProcess owner({"/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-i", file.string()},
                               {{"DISPLAY", display_}}, folder_);
            return owner.wait(std::chrono::seconds(3)).has_value();
        },
        limit);
}

ClipboardManager::~ClipboardManager() = default;

int ClipboardManager::client(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv{"/usr/bin/copyq"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const auto& [name, value] : env_) env.push_back(name + "=" + value.value_or(""));
    return run_program(argv, env, out);
}

// Its rows, 0 to size - 1: "copyq size", then the rows named one by one.
std::vector<std::string> ClipboardManager::rows() const {
    std::string size;
    if (client({"size"}, &size) != 0) throw std::runtime_error("the clipboard manager does not answer");
    std::vector<std::string> rows;
    for (int i = 0, n = std::stoi(size); i < n; ++i) rows.push_back(std::to_string(i));
    return rows;
}

std::optional<std::string> ClipboardManager::history() const {
    std::vector<std::string> args{"separator", "\n", "read"};
    try {
        const auto all = rows();
        if (all.empty()) return std::string();
        args.insert(args.end(), all.begin(), all.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string out;
    if (client(args, &out) != 0) return std::nullopt;
    return out + "\n";
}

void ClipboardManager::forget() {
    std::vector<std::string> args{"remove"};
    const auto all = rows();
    if (all.empty()) return;
    args.insert(args.end(), all.begin(), all.end());
    if (client(args) != 0) throw std::runtime_error("the clipboard manager does not answer");
}

void set_keyboard_layout(const std::string& display, const std::string& layouts, const std::string& options) {
    if (run_program({"setxkbmap", "-display", display, "-layout", layouts, "-option", "", "-option", options}) != 0)
        throw std::runtime_error("setxkbmap cannot set the layouts " + layouts);
}

InputMethod::InputMethod(const std::string& display, const fs::path& config_home) : display_(display), config_home_(config_home) {
    // Anthy's settings through GSettings' key file (the daemon and its engine read them there):
    // hiragana input from the engine's start.
    write_file(config_home_ / "glib-2.0" / "settings" / "keyfile",
               "[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n");
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/ibus-daemon", "--xim", "--panel=disable", "--cache=refresh"},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display_},
                                                          {"PATH", system_path_first()},
                                                          {"XDG_CONFIG_HOME", config_home_.string()},
                                                          {"GSETTINGS_BACKEND", "keyfile"}},
        config_home_);
    select_engine();
}

InputMethod::~InputMethod() = default;

std::map<std::string, std::optional<std::string>> InputMethod::input_method_env() {
    return {{"GTK_IM_MODULE", "ibus"}, {"QT_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}};
}

int InputMethod::ibus(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv{"/usr/bin/ibus"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {"DISPLAY=" + display_, "PATH=" + system_path_first(), "XDG_CONFIG_HOME=" + config_home_.string(),
                              "GSETTINGS_BACKEND=keyfile"},
                       out);
}

void InputMethod::select_engine() {
    std::string engine;
    const bool selected = eventually(
        [&] {
            if (!daemon_->running()) return false;
            (void)ibus({"engine", "anthy"});
            engine.clear();
            return ibus({"engine"}, &engine) == 0 && engine.starts_with("anthy");
        },
        std::chrono::seconds(60));
    if (!selected)
        throw std::runtime_error("IBus did not select Anthy (" + engine + "): " + daemon_->err());
}

} // namespace test_support
