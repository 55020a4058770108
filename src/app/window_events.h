#pragma once
// The one handler of every window's events: a close request hides the window instead; a change of
// the desktop theme sets the tray icon to idle again; the review card's new size places it again;
// the main window leaving the screen (hidden or destroyed) calls main_window_hidden.
#include <functional>

namespace corvane {

namespace shell {
class Window;
struct WindowEvent;
} // namespace shell

void on_window_event(shell::Window& window, shell::WindowEvent& event, const std::function<void()>& tray_icon_idle,
                     const std::function<void()>& main_window_hidden = {});

} // namespace corvane
