#pragma once
// The typed expander: while it runs, a thread of its own ("corvane-typed-expander") sees every key
// press and mouse-button press of the desktop as raw input, keeps the characters typed last, and
// when they end with "." + the key of a phrase it erases that trigger with Backspace, pastes the
// phrase in its place, selects the phrase's first field when field_auto_jump is on, plays its
// sound and counts the insertion. The same input keeps the insertion record in step with the
// user's typing (fields/session.h). It observes, and holds the user's keys only from a trigger
// until its expansion and jump have landed (Desktop::hold_keys): the keys typed meanwhile then go
// to the window after them, in order, once, and keys that reached the window an instant before
// the hold began are erased with the trigger and sent again after it (when one of those did more
// than type a character, nothing is expanded). A phrase that does not arrive (keys typed right
// after the trigger changed the window, an input method takes the typed keys so the window never
// showed the trigger, the erase or the paste failed) is left on the clipboard and the overlay says
// so; the trigger stays as far as it was not erased. Every other key reaches the focused application
// unchanged. The program's own keys (its typing and pasting) never enter the typed characters;
// keys other programs send for the user (a remote desktop, an on-screen keyboard) do. The typed
// characters are never logged.
#include "common/result.h"
#include "phrases/phrase_index.h"
#include "platform/desktop.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace corvane {

namespace shell {
class App;
}

inline constexpr std::size_t kTypedBufferChars = 64;

struct TypedTriggerMatch {
    std::string expansion;
    std::size_t trigger_chars = 0; // the typed characters the trigger covers: what the erase removes
    std::optional<std::int64_t> phrase_id;
    bool operator==(const TypedTriggerMatch&) const = default;
};

// The character the key types, or none (a dead key, no character, a control character).
std::optional<char32_t> key_to_char(platform::KeyTranslator& translator, std::uint16_t vk, std::uint16_t keycode,
                                    const platform::KeyStates& states);
// Appends, keeping the last kTypedBufferChars characters.
void push_typed_char(std::u32string& buffer, char32_t c);
// The longest trigger ("." + a dot key) the buffer ends with, compared in lower case.
std::optional<TypedTriggerMatch> find_typed_trigger(const std::unordered_map<std::string, KeyTarget>& keys,
                                                    std::u32string_view buffer);

// Owns the expander's thread; registered once as application state.
class TypedExpanderController {
public:
    TypedExpanderController() = default;
    ~TypedExpanderController();
    // Starts the thread unless one runs and waits (at most 5 s) for it to report; the outcome is
    // logged.
    void start(shell::App& app);
    // Ends the thread if one runs: wakes it and waits (at most 5 s) for it to end.
    void stop();
    bool running() const;
    // Raw records the running thread has handled (0 when none runs).
    std::uint64_t records_handled() const;

    struct Thread;

private:
    mutable std::mutex mu_;
    std::shared_ptr<Thread> thread_; // guarded by mu_
};

// Stores the setting, then starts or stops the registered expander. Error: "Typed-expander
// controller not initialized" (the setting is stored all the same).
common::Status change_typed_expander_setting(shell::App& app, bool enabled);

} // namespace corvane
