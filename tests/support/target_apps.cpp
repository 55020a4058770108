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
#include <sstream>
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
    AccessibleEditor(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title,
                     const TargetOptions& options)
        : TargetApp(kind, display, folder, options) {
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

// Firefox's settings for a profile of the tests' own: no first-run pages, reports, updates or
// remote settings, and every connection to an address that takes none.
constexpr std::string_view kFirefoxUserJs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.archive.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.share_proxy_settings", true);
)";

// Chromium or Firefox with the page tools/text_area.html, which shows its control's state in the
// title.
class Browser final : public TargetApp {
public:
    Browser(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title,
            const TargetOptions& options)
        : TargetApp(kind, display, folder, options), prefix_(title + "|") {
        const std::string mode = options.read_only ? "readonly" : kind == AppKind::FirefoxContentEditable ? "contenteditable" : "";
        const std::string page = "file://" + (source_dir() / "tests" / "tools" / "text_area.html").string() +
                                 (mode.empty() ? "" : "?" + mode) + "#" + title;
        std::vector<std::string> argv;
        if (kind == AppKind::Chromium) {
            argv = {"/usr/bin/chromium"};
            // Chromium refuses to start as root with its sandbox on; users are not root.
            if (::geteuid() == 0) argv.push_back("--no-sandbox");
            for (const char* flag : {"--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--password-store=basic"})
                argv.emplace_back(flag);
            argv.push_back("--user-data-dir=" + (folder / "chromium-profile").string());
            argv.push_back("--app=" + page);
        } else {
            const auto profile = folder / "firefox-profile";
            fs::create_directories(profile);
            write_text(profile / "user.js", std::string(kFirefoxUserJs));
            argv = {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), page};
        }
        start(std::move(argv), {}, prefix_, [this] { return read().has_value(); });
    }

private:
    // The title: "<name>|<start>|<end>|<text, URI-encoded>|", and the browser's name after it.
    std::optional<Reading> read() override {
        const auto title = windows().title(window());
        if (!title.starts_with(prefix_)) return std::nullopt;
        const auto rest = title.substr(prefix_.size());
        const auto bar1 = rest.find('|');
        const auto bar2 = bar1 == std::string::npos ? bar1 : rest.find('|', bar1 + 1);
        const auto bar3 = bar2 == std::string::npos ? bar2 : rest.find('|', bar2 + 1);
        if (bar3 == std::string::npos) return std::nullopt;
        auto selection = parse_selection(rest.substr(0, bar1) + " " + rest.substr(bar1 + 1, bar2 - bar1 - 1));
        if (!selection) return std::nullopt;
        return Reading{uri_decoded(rest.substr(bar2 + 1, bar3 - bar2 - 1)), *selection};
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

// A program of the tests' own that writes "<selection start> <selection end>\n<text>" to a report
// file on every change: the Swing and AWT text areas (tools/*TextArea.java, compiled by the build),
// the Qt line edit (tools/qt_line_edit), the GTK text view (tools/text_window) and Emacs with
// tools/emacs_report.el.
class ReportingApp final : public TargetApp {
public:
    ReportingApp(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title,
                 const TargetOptions& options)
        : TargetApp(kind, display, folder, options), report_(folder / (std::string(name()) + "-report.txt")) {
        const auto java = [&](const char* program) {
            return std::vector<std::string>{"/usr/bin/java", "-cp", (binary_dir() / "tests" / "java").string(), program,
                                            title, report_.string()};
        };
        std::vector<std::string> argv;
        std::map<std::string, std::optional<std::string>> env;
        switch (kind) {
        case AppKind::Swing: argv = java("SwingTextArea"); break;
        case AppKind::Awt: argv = java("AwtTextArea"); break;
        case AppKind::QtLineEdit: argv = {(binary_dir() / "tests" / "qt_line_edit").string(), title, report_.string()}; break;
        case AppKind::GtkTextView:
            // Through the text_window's report of its two controls: its view's line.
            argv = {(binary_dir() / "tests" / "text_window").string(), title, (folder / "text-window-report.txt").string(),
                    options.read_only ? "readonly" : "view"};
            if (options.read_only) argv.emplace_back(kReadOnlyText);
            // The program asks AT-SPI whether the control can be edited.
            env["NO_AT_BRIDGE"] = std::nullopt;
            break;
        case AppKind::Emacs: {
            const auto file = folder / (title + ".txt");
            write_text(file, "");
            argv = {"/usr/bin/emacs-gtk", "-Q", "-l", (source_dir() / "tests" / "tools" / "emacs_report.el").string(),
                    file.string(), "--eval", "(report-buffer-to \"" + report_.string() + "\" \"" + title + "\")"};
            break;
        }
        default: throw std::logic_error("not a program that reports its text");
        }
        start(std::move(argv), std::move(env), title, [this] { return read().has_value(); });
    }

    // The whole buffer as the region in Emacs; AWT's text area has no key for select-all.
    void select_everything() override {
        if (kind() == AppKind::Emacs) keys({"ctrl+x", "h"});
        else if (kind() == AppKind::Awt) keys({"ctrl+Home", "shift+ctrl+End"});
        else TargetApp::select_everything();
    }

private:
    std::optional<Reading> read() override {
        if (kind() == AppKind::GtkTextView) return text_window_view();
        auto r = split_first_line(read_or_empty(report_));
        if (!r) return std::nullopt;
        return Reading{std::move(r->second), parse_selection(r->first)};
    }
    // The line "view<TAB>start<TAB>end<TAB>text" (\n, \t and \\ escaped) of the text window's report.
    std::optional<Reading> text_window_view() {
        std::istringstream lines(read_or_empty(folder() / "text-window-report.txt"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("view\t")) continue;
            const auto tab1 = line.find('\t', 5), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
            if (tab2 == std::string::npos) return std::nullopt;
            auto selection = parse_selection(line.substr(5, tab1 - 5) + " " + line.substr(tab1 + 1, tab2 - tab1 - 1));
            std::string text;
            for (std::size_t i = tab2 + 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char next = line[++i];
                    text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                } else {
                    text += line[i];
                }
            }
            return Reading{std::move(text), selection};
        }
        return std::nullopt;
    }
    fs::path report_;
};

// A terminal (xterm, LXTerminal, Alacritty, urxvt) running a shell whose `cat` appends what it
// reads to a file, each with its own settings or none (as a user who has not changed them). The terminal's
// line editing is off (so each key reaches the program at once) and so is the echo of control
// keys as ^X; SIGINT ends the `cat` and the trap writes a line to the interruption file, and the
// loop starts a new `cat` on a cleared screen, as it does after a clear.
class Terminal final : public TargetApp {
public:
    Terminal(AppKind kind, const std::string& display, const fs::path& folder, const std::string& title,
             const TargetOptions& options)
        : TargetApp(kind, display, folder, options), out_(folder / "terminal-out.txt"), interrupted_(folder / "terminal-sigint.txt"),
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
        switch (kind) {
        case AppKind::XTerm:
            argv = {"/usr/bin/xterm", "-title", title, "-fa", "Monospace", "-fs", "11", "-geometry", "80x24", "-e"};
            break;
        case AppKind::LXTerminal: {
            // Its own settings: no menu bar or scroll bar, so the first line is at the window's top.
            const auto config = folder / "lxterminal-config";
            fs::create_directories(config / "lxterminal");
            write_text(config / "lxterminal" / "lxterminal.conf",
                       "[general]\nfontname=Monospace 11\nhidemenubar=true\nhidescrollbar=true\n");
            env["XDG_CONFIG_HOME"] = config.string();
            argv = {"/usr/bin/lxterminal", "--no-remote", "--title=" + title, "--geometry=80x24", "-e"};
            break;
        }
        case AppKind::Alacritty: {
            const auto config = folder / "alacritty.yml";
            write_text(config, "font:\n  size: 11\nwindow:\n  dimensions:\n    columns: 80\n    lines: 24\n");
            argv = {"/usr/bin/alacritty", "--config-file", config.string(), "--title", title, "-e"};
            break;
        }
        case AppKind::URxvt:
            argv = {"/usr/bin/urxvt", "-title", title, "-fn", "xft:Monospace:size=11", "-geometry", "80x24", "-e"};
            break;
        default: throw std::logic_error("not a terminal");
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
    GVim(const std::string& display, const fs::path& folder, const std::string& title, const TargetOptions& options)
        : TargetApp(AppKind::GVim, display, folder, options), file_(folder / "gvim-buffer.txt") {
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
    static const std::vector<AppKind> kinds{
        AppKind::Chromium,   AppKind::FirefoxTextarea, AppKind::FirefoxContentEditable, AppKind::Mousepad,
        AppKind::GnomeTextEditor, AppKind::FeatherPad, AppKind::Emacs, AppKind::Swing, AppKind::Awt,
        AppKind::QtLineEdit, AppKind::GtkTextView, AppKind::XTerm, AppKind::LXTerminal, AppKind::Alacritty,
        AppKind::URxvt,      AppKind::GVim};
    return kinds;
}

std::string_view app_kind_name(AppKind kind) {
    switch (kind) {
    case AppKind::Chromium: return "chromium";
    case AppKind::FirefoxTextarea: return "firefox-textarea";
    case AppKind::FirefoxContentEditable: return "firefox-contenteditable";
    case AppKind::Mousepad: return "mousepad";
    case AppKind::GnomeTextEditor: return "gnome-text-editor";
    case AppKind::FeatherPad: return "featherpad";
    case AppKind::Emacs: return "emacs";
    case AppKind::Swing: return "swing";
    case AppKind::Awt: return "awt";
    case AppKind::QtLineEdit: return "qt-line-edit";
    case AppKind::GtkTextView: return "gtk-text-view";
    case AppKind::XTerm: return "xterm";
    case AppKind::LXTerminal: return "lxterminal";
    case AppKind::Alacritty: return "alacritty";
    case AppKind::URxvt: return "urxvt";
    case AppKind::GVim: return "gvim";
    }
    return "?";
}

bool is_terminal_kind(AppKind kind) {
    return kind == AppKind::XTerm || kind == AppKind::LXTerminal || kind == AppKind::Alacritty || kind == AppKind::URxvt;
}

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
    // The stop takes hold on its own time: until the process shows it ("T" after its name in
    // /proc/<pid>/stat), it may still read.
    const auto shows_stopped = [&] {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto name_end = stat.rfind(')');
        return name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0;
    };
    if (::kill(pid_, SIGSTOP) != 0 || !eventually(shows_stopped, std::chrono::seconds(10)))
        throw std::runtime_error("the process could not be stopped");
}

StoppedProcess::~StoppedProcess() { (void)::kill(pid_, SIGCONT); }

TargetApp::TargetApp(AppKind kind, std::string display, fs::path folder, TargetOptions options)
    : kind_(kind), read_only_(options.read_only), env_(std::move(options.env)), display_(std::move(display)), folder_(std::move(folder)), windows_(display_) {
    fs::create_directories(folder_);
}

TargetApp::~TargetApp() = default;

void TargetApp::start(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                      const std::string& title_piece, const std::function<bool()>& ready) {
    for (const auto& [name, value] : env_) env[name] = value;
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
    if (read_only_) {
        if (!wait_text(kReadOnlyText)) throw std::runtime_error(std::string(name()) + " does not show its text");
        return;
    }
    select_everything();
    keys({"Delete"});
    if (!wait_text("")) throw std::runtime_error(std::string(name()) + " did not clear its text: \"" + text().value_or("(unreadable)") + "\"");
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
    const auto selected = [&] { return tells ? selection() == whole : primary() == all; };
    // On a busy machine a terminal may take the triple click's clicks apart (a double click and a
    // click): the selection is made again until it shows.
    const bool shown = eventually(
        [&] {
            if (eventually(selected, std::chrono::seconds(3))) return true;
            select_everything();
            return false;
        },
        std::chrono::seconds(20));
    if (!shown && !selected()) throw std::runtime_error(std::string(name()) + " did not show its text selected");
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
                                            const std::string& title, const TargetOptions& options) {
    if (options.read_only && kind != AppKind::Chromium && kind != AppKind::GtkTextView)
        throw std::logic_error(std::string(app_kind_name(kind)) + " has no read-only form here");
    switch (kind) {
    case AppKind::Chromium:
    case AppKind::FirefoxTextarea:
    case AppKind::FirefoxContentEditable: return std::make_unique<Browser>(kind, display, folder, title, options);
    case AppKind::Mousepad:
    case AppKind::GnomeTextEditor:
    case AppKind::FeatherPad: return std::make_unique<AccessibleEditor>(kind, display, folder, title, options);
    case AppKind::Emacs:
    case AppKind::Swing:
    case AppKind::Awt:
    case AppKind::QtLineEdit:
    case AppKind::GtkTextView: return std::make_unique<ReportingApp>(kind, display, folder, title, options);
    case AppKind::XTerm:
    case AppKind::LXTerminal:
    case AppKind::Alacritty:
    case AppKind::URxvt: return std::make_unique<Terminal>(kind, display, folder, title, options);
    case AppKind::GVim: return std::make_unique<GVim>(display, folder, title, options);
    }
    throw std::logic_error("unknown application kind");
}

} // namespace test_support
