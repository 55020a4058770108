#pragma once
// The applications users dictate into, as the delivery tests drive them: each kind is started on
// the test's desktop (Xvfb, openbox, a private session bus whose accessibility bus starts on
// demand) with a window title the test chooses, and its text is read back without going through
// the program under test:
// - Chromium and Firefox ESR: a page of the tests' own (tools/text_area.html) writes its control's
//   selection and text into the window's title on every change (a text area; in Firefox also an
//   editable <div>); Firefox runs with a fresh profile whose first run, telemetry, updates and
//   network are off;
// - Mousepad (GTK 3), GNOME Text Editor (GTK 4) and FeatherPad (Qt 5, with Qt's accessibility
//   switched on): their text control's text and selection through AT-SPI (tools/atspi_text);
// - GNU Emacs (GTK), without the user's settings (`emacs -Q`): writes its buffer and region to a
//   file after every command and change (tools/emacs_report.el);
// - Java Swing and AWT text areas (tools/SwingTextArea.java, tools/AwtTextArea.java), a Qt 5 line
//   edit (tools/qt_line_edit) and a GTK text view (tools/text_window): write their text and
//   selection to a file;
// - xterm, LXTerminal (a VTE terminal), Alacritty and urxvt: a shell whose `cat` writes what it
//   reads to a file, with the terminal's line editing off so every key arrives at once (erase keys
//   are applied when the file is read), and a trap that writes a line to a second file on each
//   SIGINT;
// - gVim: writes its buffer to a file on every change, in insert mode from the start.
// A read-only target (Chromium's page with a plain <div> focused, the GTK text view with editing
// off) holds kReadOnlyText from its start, which nothing can change.
// Housekeeping keys (clearing, selecting) are another program's keys (xdotool), not the user's.
#include "support/child_process.h"
#include "support/x11_windows.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class AppKind {
    Chromium,
    FirefoxTextarea,
    FirefoxContentEditable,
    Mousepad,
    GnomeTextEditor,
    FeatherPad,
    Emacs,
    Swing,
    Awt,
    QtLineEdit,
    GtkTextView,
    XTerm,
    LXTerminal,
    Alacritty,
    URxvt,
    GVim,
};

// Every kind, in the order above.
const std::vector<AppKind>& all_app_kinds();
// "chromium", "firefox-textarea", "firefox-contenteditable", "mousepad", "gnome-text-editor",
// "featherpad", "emacs", "swing", "awt", "qt-line-edit", "gtk-text-view", "xterm", "lxterminal",
// "alacritty", "urxvt", "gvim".
std::string_view app_kind_name(AppKind kind);
bool is_terminal_kind(AppKind kind);

// The text a read-only target holds.
inline constexpr std::string_view kReadOnlyText = "the pateint";

// How the application is started beyond its kind.
struct TargetOptions {
    // Its control cannot be edited (Chromium, the GTK text view): it holds kReadOnlyText.
    bool read_only = false;
    // Variables added to its environment (an input method's, say).
    std::map<std::string, std::optional<std::string>> env;
};

// A process held still (SIGSTOP) while this lives: it reads none of its events, as a busy program
// reads them late; it goes on (SIGCONT) once this goes.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid);
    ~StoppedProcess();
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    pid_t pid_;
};

class TargetApp {
public:
    virtual ~TargetApp();
    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;

    AppKind kind() const { return kind_; }
    std::string_view name() const { return app_kind_name(kind_); }
    unsigned long window() const { return window_; }
    bool is_terminal() const { return is_terminal_kind(kind_); }
    bool read_only() const { return read_only_; }

    // Makes the window the active one, with the keyboard focus; throws when it does not become so.
    void focus();
    // The text as the application shows it now; nothing when it cannot be read at this moment. A
    // terminal's text is what its program read since the last clear, with erase keys applied.
    std::optional<std::string> text();
    // The selection, in characters, where the application tells it (Chromium, the AT-SPI editors,
    // Swing; the caret as an empty one); nothing elsewhere or when it cannot be read.
    struct Selection {
        std::size_t start = 0, end = 0;
        bool operator==(const Selection&) const = default;
    };
    std::optional<Selection> selection();
    // Waits until the text is `expected`; false when it is not within the limit.
    bool wait_text(std::string_view expected, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the text has stayed the same for `quiet` (the window has taken what was sent) and
    // answers it; what it last read when that does not happen within the limit.
    std::string settled_text(std::chrono::milliseconds quiet = std::chrono::milliseconds(600),
                             std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Empties the text for the next case and waits until it reads empty (throws when it does not):
    // the whole text selected as below and Delete in the editors and the browsers, a new buffer in
    // gVim; a terminal's program starts again on a cleared screen. A read-only target keeps its text
    // (the wait is for that).
    virtual void clear();
    // Selects the whole text the user typed since the last clear, as a user does in that kind of
    // window (select-all in the editors and the browsers, the whole buffer in Emacs, a triple click
    // on the first line in a terminal, the line in visual mode in gVim), and waits until the window shows it selected, as
    // the user sees it before the next key: where it tells its selection, that one; elsewhere the
    // PRIMARY selection, which the window then owns. Throws when it does not show.
    void select_all_text();
    // The application held still until the answer goes (see StoppedProcess).
    StoppedProcess stopped() const { return StoppedProcess(pid()); }
    // How many times the terminal's program was interrupted (SIGINT) since the start; 0 elsewhere.
    virtual int interruptions() { return 0; }
    // The application's process and what it wrote on its standard error, for failure messages.
    bool running() { return process_->running(); }
    std::string err() const { return process_->err(); }

protected:
    TargetApp(AppKind kind, std::string display, std::filesystem::path folder, TargetOptions options = {});
    // What the application shows now, read its own way; nothing when it cannot be read.
    struct Reading {
        std::string text;
        std::optional<Selection> selection;
    };
    virtual std::optional<Reading> read() = 0;
    // The keys or clicks of select_all_text (and of clear): Control+A unless the kind selects
    // otherwise.
    virtual void select_everything();
    // Starts the application (with the environment of its TargetOptions added to `env`) and waits
    // until a window whose title contains `title_piece` is on the screen and `ready` holds; throws
    // with the application's standard error when not.
    void start(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
               const std::string& title_piece, const std::function<bool()>& ready);
    // Another program's keys into the window (xdotool key ...), which is given the focus first;
    // throws when xdotool fails.
    void keys(const std::vector<std::string>& keys);
    // A triple click at a point of the window, given the focus first (which selects the line
    // there in a terminal).
    void triple_click(int x, int y);
    X11Windows& windows() { return windows_; }
    const std::string& display() const { return display_; }
    const std::filesystem::path& folder() const { return folder_; }
    pid_t pid() const { return process_->pid(); }

private:
    AppKind kind_;
    bool read_only_;
    std::map<std::string, std::optional<std::string>> env_;
    std::string display_;
    std::filesystem::path folder_;
    X11Windows windows_;
    std::unique_ptr<ChildProcess> process_;
    unsigned long window_ = 0;
};

// Starts the application of that kind on the display (":N", whose session bus the test's
// environment names), with its files in `folder` and a window title that contains `title`, and
// waits until it is ready to be typed into; it does not take the focus (see focus()). Throws with
// the application's standard error when it does not start (std::logic_error: when the kind cannot
// be started with those options).
std::unique_ptr<TargetApp> start_target_app(AppKind kind, const std::string& display, const std::filesystem::path& folder,
                                            const std::string& title, const TargetOptions& options = {});

} // namespace test_support
