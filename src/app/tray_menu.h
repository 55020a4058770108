#pragma once
// What the entries of the tray icon's menu do: quit, cancel the dictation, open the main window,
// unload or switch the speech model, check for updates, copy the last transcript.
#include <string_view>

namespace corvane {

namespace shell {
class App;
}

// What a click on a menu entry does (on the main thread).
void on_tray_menu_event(shell::App& app, std::string_view id);
// The newest history entry with text (its post-processed text when it has one) to the clipboard.
void copy_last_transcript_to_clipboard(shell::App& app);

} // namespace corvane
