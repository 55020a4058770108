#pragma once
// The one entry of every press and release of a registered shortcut, whichever back end noticed it:
// the two transcribe bindings go to the transcription coordinator, every other binding to its
// action in the action table, run at once on the calling thread (a back end's delivery thread).
#include "transcription_coordinator/shortcut_action.h"

#include <functional>
#include <memory>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class TranscriptionCoordinator;

// What dispatch reaches; the application's own are found by handle_shortcut_event. The cancel
// binding acts only while a dictation records or a selected text is being checked.
struct DispatchEnv {
    std::function<std::shared_ptr<TranscriptionCoordinator>()> coordinator; // null when not registered
    actions::ActionLookup action_for;                                       // empty: finds nothing
    std::function<bool()> is_recording;                                     // empty: not recording
    std::function<bool()> is_checking; // a selected text is being checked; empty: none is
};

// binding_id: the binding whose shortcut fired (compared byte-wise); hotkey_string: the shortcut as
// the back end prints it, passed on unchanged. Reads the settings on every call (push_to_talk).
void dispatch_shortcut_event(const DispatchEnv& env, std::string_view binding_id, std::string_view hotkey_string,
                             bool is_pressed);
void handle_shortcut_event(shell::App& app, std::string_view binding_id, std::string_view hotkey_string, bool is_pressed);

} // namespace corvane
