#pragma once
// What kind of window the user works in, from its WM_CLASS, and what its keys mean there: the one
// rule that every caller asks (the selection read, the paste chord, field jumps, line breaks).
// Terminals take Control+C as an interrupt, paste with Shift+Insert (which reads PRIMARY) or
// Control+Shift+V, and run the line at a Return; gVim takes Control+C and Control+V as commands of
// its own and pastes with no chord in insert mode; Emacs scrolls at Control+V, takes Control+C as
// the start of a command, yanks the clipboard at Shift+Insert and puts its region in PRIMARY, and
// what is typed or yanked while a region shows goes in beside it (emacs -Q: delete-selection-mode
// is off); browsers read the clipboard more than once for a paste.
//
//   | kind     | examples (WM_CLASS)                        | copy chord            | paste chord  | Shift+arrows |
//   |----------|--------------------------------------------|-----------------------|--------------|--------------|
//   | Terminal | lxterminal, gnome-terminal, konsole, kitty | Control+Shift+C       | Shift+Insert | no selection |
//   | Terminal | xterm, uxterm, urxvt                       | none (Control+Shift+C | Shift+Insert | no selection |
//   |          |                                            | is an interrupt there)|              |              |
//   | Vim      | gvim                                       | none                  | none (typed) | no selection |
//   | Emacs    | emacs, emacs-gtk (its name as started)     | none (PRIMARY)        | Shift+Insert | not replaced |
//   | Browser  | Chromium, Google-chrome, firefox           | Control+C             | Control+V    | select       |
//   | Other    | everything else (GTK, Qt, Java, ...)       | Control+C             | Control+V    | select       |
//
// Where no chord copies, the selection is read from PRIMARY. Where what is pasted does not replace
// the selection (gVim's visual mode, Emacs's region), a text meant to replace it is handed back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// The two names of a window's WM_CLASS: its instance (res_name) and its class (res_class).
struct WindowClass {
    std::string instance;
    std::string name;
    bool operator==(const WindowClass&) const = default;
};

enum class WindowKind : std::uint8_t { Other, Browser, Terminal, Vim, Emacs };

// The key chord that copies the selection to the clipboard in a window.
enum class CopyChord : std::uint8_t { None, CtrlC, CtrlShiftC };
// The key chord that pastes the clipboard (Shift+Insert: PRIMARY in terminals) in a window; None
// where no chord pastes (the text is typed there).
enum class PasteChord : std::uint8_t { None, CtrlV, ShiftInsert, CtrlShiftV };

struct WindowTraits {
    WindowKind kind = WindowKind::Other;
    CopyChord copy = CopyChord::CtrlC;
    PasteChord paste = PasteChord::CtrlV;
    // Shift and the arrow keys select text there that what is typed next replaces (a field jump's
    // keys); false in terminals (they reach the program as escape sequences), gVim (they move by
    // words in insert mode) and Emacs (they select, and the text goes in beside the region).
    bool arrows_select = true;
    // A paste while text is selected takes the selection's place; false in gVim (keys typed over
    // its visual selection are commands) and Emacs (the text goes in beside the region), where a
    // text meant to replace the selection is handed back. (A terminal pastes at its prompt.)
    bool paste_replaces_selection = true;
    // A line break typed or pasted there is a Return that runs the line: a terminal's.
    bool line_break_runs = false;
    bool operator==(const WindowTraits&) const = default;
};

// The traits of a window of that class (names compared without regard to case); a window whose
// class is unknown (none: it could not be read) is Other.
WindowTraits window_traits(const std::optional<WindowClass>& window_class);

// "terminal", "vim", "emacs", "browser" or "other", for logs.
const char* window_kind_name(WindowKind kind);

// The characters that break a line: LF and CR.
inline constexpr std::string_view kLineBreaks = "\n\r";

// The text as it may go into a window of these traits. Where a line break runs the line (a
// terminal), each line break (LF or CR) is a space, so that dictated text never runs a command the
// user did not confirm, whatever program reads the terminal (a shell without bracketed paste runs
// pasted lines too); elsewhere the text as it is. Byte for byte as long as the text.
std::string text_for_window(const WindowTraits& traits, std::string_view text);

} // namespace corvane::platform
