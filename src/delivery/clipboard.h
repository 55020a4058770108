#pragma once
// The keyboard simulator that every producer of synthetic keys shares, and pasting through the
// clipboard: save what the clipboard holds, offer the text, send the paste chord, put the saved
// contents back once the target has fetched the text.
#include "common/result.h"
#include "delivery/handed_back.h"
#include "platform/desktop.h"
#include "settings/settings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace corvane {

namespace shell {
class App;
}
class TextDelivery;

// The one keyboard simulator of the program behind its lock, registered as application state.
// A holder that fails (throws) while holding the lock poisons it: later holders get an error.
// Letting go of the lock ends the holder's run of keys (KeySim::finish).
class KeyboardSimulatorState {
public:
    explicit KeyboardSimulatorState(std::unique_ptr<platform::KeySim> sim) : sim_(std::move(sim)) {}

    class Locked {
    public:
        platform::KeySim& sim() { return *state_->sim_; }
        Locked(Locked&&) noexcept = default;
        ~Locked();

    private:
        friend class KeyboardSimulatorState;
        Locked(KeyboardSimulatorState& s);
        KeyboardSimulatorState* state_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    // "Failed to lock keyboard simulator: ..." when poisoned.
    common::Result<Locked> lock();

private:
    std::mutex mu_;
    bool poisoned_ = false; // guarded by mu_
    std::unique_ptr<platform::KeySim> sim_;
};

// Aims the simulator's keys at a window for the life of the object (see KeySim::set_target; 0:
// whichever window has the focus).
class KeysForWindow {
public:
    KeysForWindow(platform::KeySim& sim, platform::WindowId target) : sim_(sim) { sim_.set_target(target); }
    ~KeysForWindow() { sim_.set_target(0); }
    KeysForWindow(const KeysForWindow&) = delete;
    KeysForWindow& operator=(const KeysForWindow&) = delete;

private:
    platform::KeySim& sim_;
};

// Sends the strokes as one run of keys (KeySim::keys): nothing the user types lands between them.
// When a stroke fails, the keys the strokes before it pressed and did not release are released
// (errors ignored), so that the user's next keys are not taken as shortcuts.
platform::KeysStatus send_keys(platform::KeySim& sim, std::span<const platform::KeyStroke> strokes);

// The most keys a run may hold when it pauses `each` after every key: other programs' keys wait
// for a run, so a run waits at most 250 ms in all (a longer stretch of keys goes out in several
// runs); at least one.
std::size_t keys_per_run(std::chrono::milliseconds each);

// Makes the program's keyboard simulator on text delivery's desktop and registers it, unless one is
// registered already. An error says why there is none (no desktop that simulates keys, or making
// it failed); nothing is registered then.
common::Status ensure_keyboard_simulator(shell::App& app);

// Looks up the registered simulator and locks it; the not-initialised error when there is none.
common::Result<KeyboardSimulatorState::Locked> lock_keyboard_simulator(shell::App& app);
extern const std::string_view kKeysimNotInitialized;

// Whether the method pastes through the clipboard with a chord.
bool is_clipboard_method(PasteMethod method);
// The chord of a paste into a window of these traits: the user's Shift+Insert or Control+Shift+V
// where they chose one, else the window's own (Control+V; Shift+Insert in terminals, which reads
// PRIMARY); None where no chord pastes (gVim), where the text is typed instead.
platform::PasteChord paste_chord_for(PasteMethod method, const platform::WindowTraits& window);
// The same for the window the text is for (0: the foreground window).
platform::PasteChord paste_chord_for_window(TextDelivery& delivery, PasteMethod method, platform::WindowId target);

// The failure of a paste that the window did not fetch (it never asked for the text, it was
// destroyed or unmapped first, or the paste chord could not be sent): the text is left on the
// clipboard.
extern const std::string_view kPasteNotTaken;
// Whether a failure (also one wrapped by its caller) is that one.
bool paste_not_taken(std::string_view error);

// The clipboard cycle, the caller holding the simulator: `delay_ms` between offering the text and
// the chord that fits the window (paste_chord_for), then until the window that got the chord has
// fetched the text with a request that came after the chord (a browser reads the clipboard on its
// own as well), at once when it did by the chord's end; a window that does not ask for it has it
// offered for 1 s after it has read the chord, and a window destroyed or unmapped meanwhile is
// noticed at once. With Shift+Insert the text is offered as PRIMARY too. The text is served to the
// program of the foreground window alone (Clipboard::swap_text): a clipboard history gets none of
// it. Once the window has fetched the text the call returns, and the saved contents of both
// selections go back when that window has stopped asking for the offer and the program's keys
// have stopped going out (Clipboard::restore_when_quiet): soon after the fetch in a window that
// reads it once, after a second of quiet in a browser or a window that reads it again. A window that did not fetch it:
// kPasteNotTaken, the text stays on the clipboard (PRIMARY comes back). Where no chord pastes the
// text is typed, unless an input method would turn its keys into other text
// (TextDelivery::typing_converted): then kPasteNotTaken, the text on the clipboard. The chord is
// one run of keys without a pause (send_keys): its modifier goes up right after the key. A chord
// that fails before its key went out ends the cycle at once: the text is handed back as one the
// window did not take (kPasteNotTaken after the key's error; the key's kFocusLeftTarget where the
// focus left the window) and PRIMARY comes back; a failure after its key is logged and the
// window's fetch decides. `method`: ctrl_v, shift_insert or
// ctrl_shift_v. `chord`: the chord the caller has chosen already for the window
// (paste_chord_for_window); none: the focused window's.
common::Status paste_via_clipboard(KeyboardSimulatorState::Locked& sim, std::string_view text, TextDelivery& delivery,
                                   PasteMethod method, std::uint64_t delay_ms,
                                   std::optional<platform::PasteChord> chord = std::nullopt);

// A paste through the clipboard with a 20 ms delay and the chord that fits the window (the user's
// chord where they chose one, whatever else the paste settings say); counted as synthetic input,
// recorded (or the record cleared on failure). What is pasted is the text as it may go into the
// window (TextDelivery::text_for: in a terminal a line break is a space). An empty text succeeds
// at once. target: the window the text is for (0: whichever has the focus).
common::Status paste_text(std::string_view text, shell::App& app, platform::WindowId target = 0);

// A paste of a text over the selection of the focused window (the cleaned or reviewed text), as
// paste_text; where no chord pastes (gVim) the text is not typed, since keys typed over a
// selection there are commands, where a paste goes in beside the selection (Emacs), and where the
// focused control takes no text (field_nav::takes_no_text), it is not pasted: it is left on the
// clipboard, kPasteNotTaken.
common::Status paste_over_selection(std::string_view text, shell::App& app);

// Leaves text that could not go to its window on the clipboard, to stay there, and forgets the
// insertion record; the log says why (`why`). "Failed to copy to clipboard: {}" when the write
// fails; nothing for an empty text.
common::Status leave_on_clipboard(TextDelivery& delivery, std::string_view text, HandedBack why);

// Gives the user's saved clipboard text back (Clipboard::restore): at once, or, while a window
// still reads the text just pasted into it, once it has stopped. Nothing without a clipboard.
void give_clipboard_back(TextDelivery& delivery, std::string_view text);

// Raises the window and makes it the foreground window; whether it then is (false for a window
// that is gone or when no desktop is registered).
bool force_foreground_window(shell::App& app, platform::WindowId window);

} // namespace corvane
