#pragma once
// The shell's own commands, which every page may call about its own events and window:
//   plugin:event|emit      {event, payload}         to every window and every native listener
//   plugin:event|emit_to   {label, event, payload}  to the windows with that label
//   plugin:window|<op>     on the calling window only: hide, set_size {width, height},
//                          set_min_size {width, height} (or no size: none), set_resizable {value},
//                          set_always_on_top {value}, is_maximized, minimize, toggle_maximize,
//                          start_dragging
// Sizes are logical pixels. A page's window learns of its new size through the event
// "window://resized" {width, height}.
#include "shell/ipc.h"

#include <string_view>

namespace corvane::shell {

class App;

inline constexpr std::string_view kResizedEvent = "window://resized";

// Answers the call when it is one of the commands above (true); false for any other name.
bool handle_page_command(App& app, IpcRequest& request);

// Event names the pages may send: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

} // namespace corvane::shell
