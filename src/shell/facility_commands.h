#pragma once
// The shell's facilities for the main window's page, called as the plugins of the desktop shell
// are ("plugin:<plugin>|<command>", arguments one JSON object with camelCase keys):
//   plugin:dialog|ask       {message, title?, kind?: "info"|"warning"|"error", okLabel?, cancelLabel?}
//                           -> true for the OK choice ("Yes" unless named), false for the other one
//                              or a dismissed dialog; the dialog is modal over the calling window
//   plugin:dialog|open      {title?, filters?: [{name, extensions: ["json", ...]}], multiple?: false,
//                            directory?: false} -> the chosen file's path, or null when cancelled
//   plugin:app|version      {} -> the program's version ("0.9.3")
//   plugin:process|restart  {} -> null; the program then ends and starts again with its arguments
//   plugin:opener|open_url  {url, with?: null} -> null; http, https, mailto and tel links open in
//                           the user's own program, any other link is refused
// Which windows reach them is the access authority's decision (the main window only), checked by
// the bridge before they run; which links open is the opener's scope.
#include "shell/ipc.h"

namespace corvane::shell {

class App;

// Answers the call when it names one of the commands above (true); false for any other name.
bool handle_facility_command(App& app, IpcRequest& request);

} // namespace corvane::shell
