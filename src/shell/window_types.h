#pragma once
// Plain records of the shell's windows. Sizes and positions are in logical pixels (the desktop's
// scale factor is applied by the back end) unless a name says otherwise.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

struct LogicalSize {
    double width = 0, height = 0;
    bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
    double x = 0, y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct Monitor {
    std::string name;
    LogicalPosition position;  // top-left corner on the virtual desktop
    LogicalSize size;
    LogicalPosition work_area_position;  // without panels
    LogicalSize work_area_size;
    double scale_factor = 1.0;
    bool primary = false; // the desktop's primary monitor
    bool operator==(const Monitor&) const = default;
};

struct WindowConfig {
    std::string label;
    std::string url = "/";  // a path of the embedded assets
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focused = true;
    bool focusable = true;
    bool skip_taskbar = false;
    // Where the page keeps its browser data; empty: the web-view runtime's default place.
    std::optional<std::filesystem::path> data_directory;
};

// The part of a window its page draws on, in the window's logical pixels: a rectangle with round
// corners (a transparent window's card).
struct DrawnArea {
    double x = 0, y = 0, width = 0, height = 0;
    double corner_radius = 0;
    bool operator==(const DrawnArea&) const = default;
};

enum class Theme { Light, Dark };

// One event of one window, delivered to the application's window-event handler on the main thread.
struct WindowEvent {
    // Hidden: the window left the screen (hidden by the program, not minimised).
    enum class Kind { CloseRequested, ThemeChanged, Resized, Moved, Focused, Destroyed, ScaleFactorChanged, Hidden };
    Kind kind = Kind::CloseRequested;
    Theme theme = Theme::Light;  // ThemeChanged
    bool focused = false;        // Focused
    LogicalSize size;            // Resized: the new inner size
    // CloseRequested: the handler keeps the window open by calling this.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

// One filter of a file dialog: a name and extensions without dots.
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileDialogFilter&) const = default;
};

// A question with two answers (a message dialog).
struct AskDialog {
    enum class Kind { Info, Warning, Error };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    std::string ok_label = "Yes";
    std::string cancel_label = "No";
    bool operator==(const AskDialog&) const = default;
};

} // namespace corvane::shell
