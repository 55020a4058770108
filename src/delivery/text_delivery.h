#pragma once
// The shared state of text delivery, registered once as application state: the desktop it
// delivers to (and whether text typed there would arrive as typed), the synthetic-input clock that tells the program's own keystrokes from the user's,
// the insertion record, the typed expander's flags, and what delivery tells the program above it
// (overlay hint, inserted phrases) or asks of it (bound shortcuts). The settings, the phrase index
// and the usage counts it calls plainly.
#include "phrases/expansion_results.h"
#include "phrases/placeholder.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "shell/state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace common {
class Clock;
}

namespace corvane {

namespace shell {
class App;
}
struct PhraseIndex;

// One key press with the modifiers held with it.
struct ChordPress {
    std::uint16_t vk = 0;
    bool ctrl = false, alt = false, shift = false, win = false;
};

struct DeliveryEnv {
    platform::Desktop desktop;
    // Shows the recording overlay's hint (key, count, milliseconds); nothing when empty.
    std::function<void(std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms)> show_overlay_hint;
    // Whether the press is the key combination of a binding (read on the typed expander's thread).
    std::function<bool(const ChordPress&)> is_binding_chord;
    // Tells the recording overlay about the last phrase of an expansion; nothing when empty.
    std::function<void(const std::vector<ExpansionSegment>&, const PhraseIndex&)> phrase_inserted;
    // The longest run of the external paste script.
    std::chrono::milliseconds external_script_limit = std::chrono::seconds(10);
};

class TextDelivery : public std::enable_shared_from_this<TextDelivery> {
public:
    explicit TextDelivery(DeliveryEnv env);
    TextDelivery(const TextDelivery&) = delete;
    TextDelivery& operator=(const TextDelivery&) = delete;

    platform::Desktop& desktop() { return env_.desktop; }
    const DeliveryEnv& env() const { return env_; }
    const std::shared_ptr<common::Clock>& clock() const { return clock_; }
    void show_overlay_hint(std::string_view key, std::optional<std::uint64_t> count, std::uint64_t ms) const;

    // Milliseconds on the delivery clock since this state was made: the time base of the insertion
    // record and of the synthetic-input end time.
    std::uint64_t process_clock_ms() const;

    // ---- synthetic input ------------------------------------------------------------------------
    // Every producer of synthetic keys brackets its whole operation with these (SyntheticInput does),
    // on error paths too. The end that brings the count back to zero stamps the end time.
    void begin_synthetic_input();
    void end_synthetic_input();
    std::int64_t synthetic_inputs_in_flight() const { return in_flight_.load(); }
    std::uint64_t last_synthetic_input_end_ms() const { return last_end_ms_.load(); }

    TypedExpanderFlags& expander_flags() { return expander_flags_; }
    InsertionRecordCell& insertion_record() { return record_; }

    // ---- the insertion record -----------------------------------------------------------------
    // After the text surely arrived in the focused control: extends the record of that control or
    // starts one when the text holds a blank. Called with the keyboard simulator's lock held.
    void record_insertion(std::string_view text);
    void clear_insertion_record();
    // The foreground window and its focus window as record_insertion reads them.
    std::pair<platform::WindowId, std::optional<platform::WindowId>> read_windows();

    // ---- the window text is for ---------------------------------------------------------------
    // The window the user works in now (the foreground window); 0 when there is none or it
    // cannot be asked.
    platform::WindowId focused_window();
    // Whether text for the window may go out now: the window is still there and is the foreground
    // window. Always for target 0 (no window known) and on a desktop that cannot be asked.
    bool target_focused(platform::WindowId target);
    // What the keys mean in the window (0: the foreground window).
    platform::WindowTraits window_traits(platform::WindowId window);
    // The text as it may go into the window (platform::text_for_window: no line break runs a
    // terminal's command), of these traits when known; the window is asked only for a text that
    // holds a line break.
    std::string text_for(platform::WindowId window, std::string_view text,
                         const std::optional<platform::WindowTraits>& traits = std::nullopt);

    // ---- the way a text goes ------------------------------------------------------------------
    // Whether keys typed now may be taken by an input method that turns them into other text (a
    // converting engine of IBus or Fcitx 5, platform/input_method): the program then pastes what
    // it would type, and where no chord pastes hands it back. Asked anew each time (the user
    // switches engines with a key); false on a desktop without input methods.
    bool typing_converted();

    // A part of delivery that another module makes on first use and keeps for the life of this
    // state (the accessibility worker slot, the field injector). Of two racing first uses, one
    // part is kept and the other dropped.
    template <class T, class Make>
    std::shared_ptr<T> part(Make&& make) {
        if (auto p = parts_.try_get<T>()) return p;
        parts_.manage<T>(make());
        return parts_.try_get<T>();
    }

private:
    DeliveryEnv env_;
    std::shared_ptr<common::Clock> clock_;
    std::chrono::steady_clock::time_point epoch_;
    std::atomic<std::int64_t> in_flight_{0};
    std::atomic<std::uint64_t> last_end_ms_{0};
    TypedExpanderFlags expander_flags_;
    InsertionRecordCell record_;
    shell::StateRegistry parts_;
};

// begin_synthetic_input for the life of the object.
class SyntheticInput {
public:
    explicit SyntheticInput(TextDelivery& d) : d_(d) { d_.begin_synthetic_input(); }
    ~SyntheticInput() { d_.end_synthetic_input(); }
    SyntheticInput(const SyntheticInput&) = delete;
    SyntheticInput& operator=(const SyntheticInput&) = delete;

private:
    TextDelivery& d_;
};

// The registered state, or null.
std::shared_ptr<TextDelivery> try_text_delivery(shell::App& app);

} // namespace corvane
