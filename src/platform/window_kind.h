#pragma once
// What kind of window the user works in, from its WM_CLASS, and what its keys mean there: the one
// rule that every caller asks (the selection read, the paste chord, field jumps). Terminals take
// Control+C as an interrupt and paste with Shift+Insert (which reads PRIMARY) or Control+Shift+V;
// gVim takes Control+C and Control+V as commands of its own and pastes with no chord in insert
// mode; browsers read the clipboard more than once for a paste.
//
//   | kind     | examples (WM_CLASS)                        | copy chord            | paste chord  | Shift+arrows |
//   |----------|--------------------------------------------|-----------------------|--------------|--------------|
//   | Terminal | lxterminal, gnome-terminal, konsole, kitty | Control+Shift+C       | Shift+Insert | no selection |
//   | Terminal | xterm, uxterm, urxvt                       | none (Control+Shift+C | Shift+Insert | no selection |
//   |          |                                            | is an interrupt there)|              |              |
//   | Vim      | gvim                                       | none                  | none (typed) | no selection |
//   | Browser  | Chromium, Google-chrome, firefox           | Control+C             | Control+V    | select       |
//   | Other    | everything else (GTK, Qt, Java, ...)       | Control+C             | Control+V    | select       |
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// The two names of a window's WM_CLASS: its instance (res_name) and its class (res_class).
struct WindowClass {
    std::string instance;
    std::string name;
    bool operator==(const WindowClass&) const = default;
};

enum class WindowKind : std::uint8_t { Other, Browser, Terminal, Vim };

// The key chord that copies the selection to the clipboard in a window.
enum class CopyChord : std::uint8_t { None, CtrlC, CtrlShiftC };
// The key chord that pastes the clipboard (Shift+Insert: PRIMARY in terminals) in a window; None
// where no chord pastes (the text is typed there).
enum class PasteChord : std::uint8_t { None, CtrlV, ShiftInsert, CtrlShiftV };

struct WindowTraits {
    WindowKind kind = WindowKind::Other;
    CopyChord copy = CopyChord::CtrlC;
    PasteChord paste = PasteChord::CtrlV;
    // Shift and the arrow keys select text there (a field jump's keys); false in terminals (they
    // reach the program as escape sequences) and gVim (they move by words in insert mode).
    bool arrows_select = true;
    bool operator==(const WindowTraits&) const = default;
};

// The traits of a window of that class (names compared without regard to case); a window whose
// class is unknown (none: it could not be read) is Other.
WindowTraits window_traits(const std::optional<WindowClass>& window_class);

// "terminal", "vim", "browser" or "other", for logs.
const char* window_kind_name(WindowKind kind);

} // namespace corvane::platform
