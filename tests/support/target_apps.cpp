#include "support/target_apps.h"

#include "common/files.h"
#include "common/unicode.h"
#include "platform/spawn.h"
#include "support/paths.h"
#include "support/x11_input.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace test_support {
namespace fs = std::filesystem;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);

std::string read_or_empty(const fs::path& file) { return common::read_file(file).value_or(""); }

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// "<start> <end>" as a selection (offsets in characters); nothing when it is not that.
std::optional<TargetApp::Selection> parse_selection(std::string_view text) {
    TargetApp::Selection s;
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    try {
        s.start = std::stoul(std::string(text.substr(0, space)));
        s.end = std::stoul(std::string(text.substr(space + 1)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return s;
}

// The first line of `text` and the rest after its newline; nothing when there is no newline.
std::optional<std::pair<std::string, std::string>> split_first_line(const std::string& text) {
    const auto nl = text.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    return std::pair{text.substr(0, nl), text.substr(nl + 1)};
}

// The text a program reading a terminal without its line editing got, with the erase keys applied
// as the terminal's own line editing would have: Backspace (BS or DEL) takes the character before
// it back, a whole UTF-8 sequence at a time, and none at the start of the line.
std::string apply_erase_keys(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c != '\x7f' && c != '\b') {
            out += c;
            continue;
        }
        if (out.empty() || out.back() == '\n') continue;
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty()) out.pop_back();
    }
    return out;
}

// A text control read through AT-SPI by tools/atspi_text: GTK 3, GTK 4 and Qt editors.
class AccessibleEditor final : public TargetApp {
public:
    AccessibleEditor(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title)
        : TargetApp(kind, display, folder) {
        const auto file = folder / (title + ".txt");
        write_text(file, "");
        std::map<std::string, std::optional<std::string>> env{{"NO_AT_BRIDGE", std::nullopt}};
        std::vector<std::string> argv;
        switch (kind) {
        case AppKind::Mousepad: argv = {"/usr/bin/mousepad", "--disable-server", file.string()}; break;
        case AppKind::GnomeTextEditor:
            argv = {"/usr/bin/gnome-text-editor", "--standalone", "--ignore-session", file.string()};
            break;
        case AppKind::FeatherPad:
            argv = {"/usr/bin/featherpad", "--standalone", file.string()};
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
            break;
        default: throw std::logic_error("not an accessible editor");
        }
        start(std::move(argv), std::move(env), title + ".txt", [this] { return read().has_value(); });
    }

private:
    std::optional<Reading> read() override {
        auto run = corvane::platform::run_process({(binary_dir() / "tests" / "atspi_text").string(), std::to_string(pid())},
                                                  std::chrono::seconds(20), 16u << 20);
        if (!run || run->exit_code != 0) return std::nullopt;
        auto caret_line = split_first_line(run->output);
        if (!caret_line || !caret_line->first.starts_with("caret ")) return std::nullopt;
        auto selection_line = split_first_line(caret_line->second);
        if (!selection_line || !selection_line->first.starts_with("selection ")) return std::nullopt;
        const std::size_t caret = std::stoul(caret_line->first.substr(6));
        return Reading{std::move(selection_line->second),
                       parse_selection(std::string_view(selection_line->first).substr(10)).value_or(Selection{caret, caret})};
    }
};

// Chromium with the page tools/text_area.html, which shows its text area's state in the title.
class Browser final : public TargetApp {
public:
    Browser(const std::string& display, const fs::path& folder, const std::string& title)
        : TargetApp(AppKind::Chromium, display, folder), prefix_(title + "|") {
        std::vector<std::string> argv{"/usr/bin/chromium"};
        // Chromium refuses to start as root with its sandbox on; users are not root.
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        for (const char* flag : {"--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--password-store=basic"})
            argv.emplace_back(flag);
        argv.push_back("--user-data-dir=" + (folder / "chromium-profile").string());
        argv.push_back("--app=file://" + (source_dir() / "tests" / "tools" / "text_area.html").string() + "#" + title);
        start(std::move(argv), {}, prefix_, [this] { return read().has_value(); });
    }

private:
    // The title: "<name>|<start>|<end>|<text, URI-encoded>".
    std::optional<Reading> read() override {
        const auto title = windows().title(window());
        if (!title.starts_with(prefix_)) return std::nullopt;
        const auto rest = title.substr(prefix_.size());
        const auto bar1 = rest.find('|');
        const auto bar2 = bar1 == std::string::npos ? bar1 : rest.find('|', bar1 + 1);
        if (bar2 == std::string::npos) return std::nullopt;
        auto selection = parse_selection(rest.substr(0, bar1) + " " + rest.substr(bar1 + 1, bar2 - bar1 - 1));
        if (!selection) return std::nullopt;
        return Reading{uri_decoded(rest.substr(bar2 + 1)), *selection};
    }
    static std::string uri_decoded(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    std::string prefix_;
};

// The Swing text area of tools/SwingTextArea.java, compiled by the build.
class SwingArea final : public TargetApp {
public:
    SwingArea(const std::string& display, const fs::path& folder, const std::string& title)
        : TargetApp(AppKind::Swing, display, folder), report_(folder / "swing-report.txt") {
        start({"/usr/bin/java", "-cp", (binary_dir() / "tests" / "java").string(), "SwingTextArea", title, report_.string()},
              {}, title, [this] { return fs::exists(report_); });
    }

private:
    std::optional<Reading> read() override {
        auto r = split_first_line(read_or_empty(report_));
        if (!r) return std::nullopt;
        return Reading{std::move(r->second), parse_selection(r->first)};
    }
    fs::path report_;
};

// xterm or LXTerminal running a shell whose `cat` appends what it reads to a file. The terminal's
// line editing is off (so each key reaches the program at once) and so is the echo of control
// keys as ^X; SIGINT ends the `cat` and the trap writes a line to the interruption file, and the
// loop starts a new `cat` on a cleared screen, as it does after a clear.
class Terminal final : public TargetApp {
public:
    Terminal(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title)
        : TargetApp(kind, display, folder), out_(folder / "terminal-out.txt"), interrupted_(folder / "terminal-sigint.txt"),
          reader_(folder / "terminal-reader.pid") {
        const auto script = folder / "terminal.sh";
        write_text(script, "stty -echoctl -icanon\n"
                           "trap 'echo INTERRUPTED >> \"$2\"' INT\n"
                           "while :; do\n"
                           "  printf '\\033[H\\033[2J'\n"
                           "  cat >> \"$1\" <&0 &\n"
                           "  echo $! > \"$3\"\n"
                           "  wait $!\n"
                           "done\n");
        write_text(out_, "");
        std::vector<std::string> command{"/bin/bash", script.string(), out_.string(), interrupted_.string(), reader_.string()};
        std::vector<std::string> argv;
        std::map<std::string, std::optional<std::string>> env;
        if (kind == AppKind::XTerm) {
            argv = {"/usr/bin/xterm", "-title", title, "-fa", "Monospace", "-fs", "11", "-geometry", "80x24", "-e"};
        } else {
            // Its own settings: no menu bar or scroll bar, so the first line is at the window's top.
            const auto config = folder / "lxterminal-config";
            fs::create_directories(config / "lxterminal");
            write_text(config / "lxterminal" / "lxterminal.conf",
                       "[general]\nfontname=Monospace 11\nhidemenubar=true\nhidescrollbar=true\n");
            env["XDG_CONFIG_HOME"] = config.string();
            argv = {"/usr/bin/lxterminal", "--no-remote", "--title=" + title, "--geometry=80x24", "-e"};
        }
        argv.insert(argv.end(), command.begin(), command.end());
        start(std::move(argv), std::move(env), title, [this] { return reader_pid() > 0; });
    }

    void clear() override {
        const auto reader = reader_pid();
        if (reader > 0) ::kill(reader, SIGTERM);
        if (!eventually([&] { return reader_pid() > 0 && reader_pid() != reader; }))
            throw std::runtime_error(std::string(name()) + ": the program did not start again");
        offset_ = read_or_empty(out_).size();
    }
    // The first line, where the cleared screen has the user's text.
    void select_everything() override { triple_click(30, 8); }
    int interruptions() override {
        const auto lines = read_or_empty(interrupted_);
        return int(std::count(lines.begin(), lines.end(), '\n'));
    }

private:
    std::optional<Reading> read() override {
        const auto all = read_or_empty(out_);
        return Reading{apply_erase_keys(all.substr(std::min(offset_, all.size()))), std::nullopt};
    }
    pid_t reader_pid() const {
        try {
            return pid_t(std::stol(read_or_empty(reader_)));
        } catch (const std::exception&) {
            return 0;
        }
    }
    fs::path out_, interrupted_, reader_;
    std::size_t offset_ = 0;
};

// gVim without the user's settings, in insert mode, writing its buffer to a file on every change.
class GVim final : public TargetApp {
public:
    GVim(const std::string& display, const fs::path& folder, const std::string& title)
        : TargetApp(AppKind::GVim, display, folder), file_(folder / "gvim-buffer.txt") {
        const auto write = "silent! write! " + file_.string();
        start({"/usr/bin/gvim", "-f", "-N", "-u", "NONE", "-i", "NONE", "-n", "--cmd", "set encoding=utf-8",
               "-c", "set title titlestring=" + title + " fileencoding=utf-8",
               "-c", "autocmd TextChanged,TextChangedI * " + write, "-c", write, "-c", "startinsert"},
              {}, title, [this] { return fs::exists(file_); });
    }

    // Two Escapes: the first may be taken as the character a Control+V (vim's "insert the next
    // key as it is") waits for.
    void clear() override {
        keys({"Escape", "Escape", "g", "g", "d", "G", "i"});
        if (!wait_text("")) throw std::runtime_error("gvim did not clear its buffer");
    }
    void select_everything() override { keys({"Escape", "V"}); }

private:
    // The file ends with the newline vim writes after the last line.
    std::optional<Reading> read() override {
        auto t = read_or_empty(file_);
        if (t.ends_with('\n')) t.pop_back();
        return Reading{std::move(t), std::nullopt};
    }
    fs::path file_;
};

} // namespace

const std::vector<AppKind>& all_app_kinds() {
    static const std::vector<AppKind> kinds{AppKind::Chromium, AppKind::Mousepad, AppKind::GnomeTextEditor,
                                            AppKind::FeatherPad, AppKind::Swing, AppKind::XTerm,
                                            AppKind::LXTerminal, AppKind::GVim};
    return kinds;
}

std::string_view app_kind_name(AppKind kind) {
    switch (kind) {
    case AppKind::Chromium: return "chromium";
    case AppKind::Mousepad: return "mousepad";
    case AppKind::GnomeTextEditor: return "gnome-text-editor";
    case AppKind::FeatherPad: return "featherpad";
    case AppKind::Swing: return "swing";
    case AppKind::XTerm: return "xterm";
    case AppKind::LXTerminal: return "lxterminal";
    case AppKind::GVim: return "gvim";
    }
    return "?";
}

TargetApp::TargetApp(AppKind kind, std::string display, fs::path folder)
    : kind_(kind), display_(std::move(display)), folder_(std::move(folder)), windows_(display_) {
    fs::create_directories(folder_);
}

TargetApp::~TargetApp() = default;

void TargetApp::start(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                      const std::string& title_piece, const std::function<bool()>& ready) {
    env["DISPLAY"] = display_;
    process_ = std::make_unique<ChildProcess>(std::move(argv), std::move(env), folder_);
    const bool up = eventually(
        [&] {
            if (!process_->running()) return false;
            if (window_ == 0)
                for (auto w : windows_.find_containing(title_piece))
                    if (windows_.viewable(w)) window_ = w;
            return window_ != 0 && ready();
        },
        kStartLimit);
    if (!up)
        throw std::runtime_error(std::string(name()) + " did not start (" +
                                 (process_->running() ? "no window or not ready" : "it ended") + "): " + process_->err());
}

void TargetApp::focus() {
    if (xdotool(display_, {"windowactivate", "--sync", std::to_string(window_)}) != 0 ||
        !eventually([&] { return windows_.active_window() == window_; }, std::chrono::seconds(10)))
        throw std::runtime_error(std::string(name()) + " did not take the focus");
}

void TargetApp::keys(const std::vector<std::string>& keys) {
    focus();
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    if (xdotool(display_, args) != 0) throw std::runtime_error("xdotool key failed");
}

void TargetApp::triple_click(int x, int y) {
    focus();
    if (xdotool(display_, {"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
                           "--repeat", "3", "--delay", "40", "1"}) != 0)
        throw std::runtime_error("xdotool click failed");
}

void TargetApp::clear() {
    keys({"ctrl+a", "Delete"});
    if (!wait_text("")) throw std::runtime_error(std::string(name()) + " did not clear its text");
}

void TargetApp::select_everything() { keys({"ctrl+a"}); }

void TargetApp::select_all_text() {
    const auto all = text().value_or("");
    select_everything();
    const bool tells = selection().has_value();
    const Selection whole{0, common::char_count(all)};
    const auto primary = [&] {
        auto run = corvane::platform::run_process({"xclip", "-o", "-selection", "primary"}, std::chrono::seconds(10));
        if (!run || run->exit_code != 0) return std::string();
        if (run->output.ends_with('\n')) run->output.pop_back();
        return run->output;
    };
    if (!eventually([&] { return tells ? selection() == whole : primary() == all; }, std::chrono::seconds(10)))
        throw std::runtime_error(std::string(name()) + " did not show its text selected");
}

std::optional<std::string> TargetApp::text() {
    auto r = read();
    if (!r) return std::nullopt;
    return std::move(r->text);
}

std::optional<TargetApp::Selection> TargetApp::selection() {
    auto r = read();
    if (!r) return std::nullopt;
    return r->selection;
}

bool TargetApp::wait_text(std::string_view expected, std::chrono::milliseconds limit) {
    return eventually([&] { return text() == expected; }, limit);
}

std::string TargetApp::settled_text(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    std::optional<std::string> last = text();
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = text();
        if (now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
        } else if (last && std::chrono::steady_clock::now() - since >= quiet) {
            break;
        }
    }
    return last.value_or("");
}

std::unique_ptr<TargetApp> start_target_app(AppKind kind, const std::string& display, const fs::path& folder,
                                            const std::string& title) {
    switch (kind) {
    case AppKind::Chromium: return std::make_unique<Browser>(display, folder, title);
    case AppKind::Mousepad:
    case AppKind::GnomeTextEditor:
    case AppKind::FeatherPad: return std::make_unique<AccessibleEditor>(kind, display, folder, title);
    case AppKind::Swing: return std::make_unique<SwingArea>(display, folder, title);
    case AppKind::XTerm:
    case AppKind::LXTerminal: return std::make_unique<Terminal>(kind, display, folder, title);
    case AppKind::GVim: return std::make_unique<GVim>(display, folder, title);
    }
    throw std::logic_error("unknown application kind");
}

} // namespace test_support
