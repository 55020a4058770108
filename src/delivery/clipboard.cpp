#include "delivery/clipboard.h"

#include "delivery/text_delivery.h"
#include "delivery/uia.h"
#include "common/clock.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "common/redact.h"
#include "shell/app.h"

#include <algorithm>
#include <exception>
#include <fmt/core.h>

namespace corvane {
namespace {

constexpr auto kLongestRunPauses = std::chrono::milliseconds(250);
// How long the window that got the paste chord may take to read it (a busy machine can hold a
// window up for seconds), to ask for the text once it has read the chord without asking for it yet
// (a program that asks from another thread), and to fetch the text once it has begun to ask.
constexpr auto kPasteReadLimit = std::chrono::seconds(10);
constexpr auto kFetchAfterRead = std::chrono::milliseconds(1000);
constexpr auto kFetchLimit = std::chrono::seconds(10);
// The previous contents come back once the window that fetched the paste has asked nothing more of
// the offer for kRestoreSettle. One that asks again waits until it has asked nothing for
// kRestoreQuiet: Chromium reads the clipboard twice for one paste and pastes the second read (seen
// up to 266 ms after the first in a busy Chromium, and only once a hold of the user's keys is over),
// and drops the paste when the clipboard changes between the reads; a browser waits for that
// quiet from the start.
constexpr auto kRestoreSettle = std::chrono::milliseconds(100);
constexpr auto kRestoreQuiet = std::chrono::milliseconds(1000);
constexpr auto kRestoreLimit = std::chrono::seconds(10);
constexpr std::uint64_t kPasteTextDelayMs = 20;

struct ChordStep {
    std::uint16_t vk;
    platform::KeyDirection direction;
    std::string_view message;
};

// The keys of a paste chord; empty for none.
std::vector<ChordStep> chord_steps(platform::PasteChord chord) {
    using platform::KeyDirection;
    namespace vk = platform::vk;
    switch (chord) {
    case platform::PasteChord::CtrlV:
        return {{vk::Control, KeyDirection::Press, "Failed to press modifier key: {}"},
                {vk::V, KeyDirection::Click, "Failed to click V key: {}"},
                {vk::Control, KeyDirection::Release, "Failed to release modifier key: {}"}};
    case platform::PasteChord::ShiftInsert:
        return {{vk::Shift, KeyDirection::Press, "Failed to press Shift key: {}"},
                {vk::Insert, KeyDirection::Click, "Failed to click Insert key: {}"},
                {vk::Shift, KeyDirection::Release, "Failed to release Shift key: {}"}};
    case platform::PasteChord::CtrlShiftV:
        return {{vk::Control, KeyDirection::Press, "Failed to press modifier key: {}"},
                {vk::Shift, KeyDirection::Press, "Failed to press Shift key: {}"},
                {vk::V, KeyDirection::Click, "Failed to click V key: {}"},
                {vk::Shift, KeyDirection::Release, "Failed to release Shift key: {}"},
                {vk::Control, KeyDirection::Release, "Failed to release modifier key: {}"}};
    case platform::PasteChord::None: break;
    }
    return {};
}

// Sends the chord as one run of keys with no pause in it: its modifier goes up right after the
// key, so no key the user types meanwhile, on any keyboard, can meet it, and the window can fetch
// the text as soon as it reads the chord. There is no hold with the modifier down: every key
// event carries the modifiers that were down when it was sent, so a window that reads its keys
// late still reads the whole chord, and the paste waits for the window's fetch, not for a time.
// A failed event ends it: the stroke it stopped at, with that event's message.
platform::KeysStatus send_chord(platform::KeySim& sim, const std::vector<ChordStep>& chord) {
    std::vector<platform::KeyStroke> strokes;
    for (const auto& step : chord) strokes.push_back({step.vk, step.direction});
    auto sent = send_keys(sim, strokes);
    if (!sent)
        sent.error().error = fmt::format(fmt::runtime(chord[sent.error().stroke].message), sent.error().error);
    return sent;
}

// Whether the chord's key (the V of Control+V) went out before the stroke that failed: the window
// may then paste, and only what it does tells.
bool chord_key_sent(const std::vector<ChordStep>& chord, std::size_t failed) {
    for (std::size_t i = 0; i < failed && i < chord.size(); ++i)
        if (chord[i].direction == platform::KeyDirection::Click) return true;
    return false;
}

// Waits until the window that got the chord has fetched the text with a request that came after
// `since` (taken before the chord): a fetch before it was the window's own reading of a changed
// clipboard, not the paste, and putting the old contents back then would paste them instead. A
// window that never asks for the text (a program without the shortcut) has it offered for
// kFetchAfterRead once it has read the chord. Fetches of other programs (a clipboard history) do
// not count; a window destroyed or unmapped ends the wait at once.
platform::ClipboardFetch wait_paste_fetched(platform::KeySim& sim, platform::Clipboard& clipboard, platform::FetchMark since) {
    const auto window = sim.receiver();
    // Mostly the window has fetched it by the end of the chord.
    auto fetch = clipboard.wait_fetched(window, since, std::chrono::milliseconds(0));
    if (fetch.fetched || fetch.gone) return fetch;
    // (A window destroyed or unmapped meanwhile answers nothing: the wait ends at its going.)
    (void)sim.wait_read(kPasteReadLimit);
    fetch = clipboard.wait_fetched(window, since, kFetchAfterRead);
    if (!fetch.fetched && !fetch.gone && fetch.asked) fetch = clipboard.wait_fetched(window, since, kFetchLimit);
    return fetch;
}

// How long the window that fetched a paste has to ask for the offer again before the previous
// contents come back: a browser, which reads the clipboard on its own, kRestoreQuiet.
std::chrono::milliseconds restore_settle(TextDelivery& delivery, platform::WindowId window) {
    const auto traits = platform::traits_of_window(delivery.desktop().focus.get(), window);
    return traits.kind == platform::WindowKind::Browser ? kRestoreQuiet : kRestoreSettle;
}

// Whether a paste into the focused window takes the place of its selection: not where no chord
// pastes (gVim, where keys typed over a selection are commands), nor where the pasted text goes in
// beside the selection (Emacs).
bool pastes_over_selection(TextDelivery& delivery) {
    const auto traits = platform::traits_of_window(delivery.desktop().focus.get(), delivery.focused_window());
    return traits.paste_replaces_selection &&
           paste_chord_for(get_settings().paste_method, traits) != platform::PasteChord::None;
}

} // namespace

std::size_t keys_per_run(std::chrono::milliseconds each) {
    return std::max<std::size_t>(1, std::size_t(kLongestRunPauses / std::max(each, std::chrono::milliseconds(1))));
}

platform::KeysStatus send_keys(platform::KeySim& sim, std::span<const platform::KeyStroke> strokes) {
    auto sent = sim.keys(strokes);
    if (sent) return sent;
    std::vector<std::uint16_t> held;
    for (std::size_t i = 0; i < sent.error().stroke && i < strokes.size(); ++i) {
        if (strokes[i].direction == platform::KeyDirection::Press) held.push_back(strokes[i].vk);
        if (strokes[i].direction == platform::KeyDirection::Release) std::erase(held, strokes[i].vk);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) (void)sim.key(*it, platform::KeyDirection::Release);
    return sent;
}

KeyboardSimulatorState::Locked::Locked(KeyboardSimulatorState& s)
    : state_(&s), lock_(s.mu_), exceptions_(std::uncaught_exceptions()) {}

KeyboardSimulatorState::Locked::~Locked() {
    if (!lock_.owns_lock()) return;
    // Left by a failure that unwinds through the holder: the simulator may be half-way through
    // a chord, so later holders are told instead of typing into an unknown state.
    if (std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
    if (state_->sim_) state_->sim_->finish();
}

common::Result<KeyboardSimulatorState::Locked> KeyboardSimulatorState::lock() {
    Locked locked(*this);
    if (poisoned_) return common::err("Failed to lock keyboard simulator: a previous holder failed while holding it");
    return locked;
}

common::Status ensure_keyboard_simulator(shell::App& app) {
    if (app.try_state<KeyboardSimulatorState>()) return {};
    auto delivery = try_text_delivery(app);
    if (!delivery || !delivery->desktop().make_key_sim) return common::err("No keyboard simulator on this desktop");
    auto sim = delivery->desktop().make_key_sim();
    if (!sim) return common::err(fmt::format("Failed to create the keyboard simulator: {}", sim.error()));
    // A simulator registered meanwhile by another caller stays; this one is dropped.
    app.manage(std::make_shared<KeyboardSimulatorState>(std::move(*sim)));
    return {};
}

const std::string_view kKeysimNotInitialized = "Keyboard simulator state (KeyboardSimulatorState) is not initialized";

common::Result<KeyboardSimulatorState::Locked> lock_keyboard_simulator(shell::App& app) {
    auto state = app.try_state<KeyboardSimulatorState>();
    if (!state) return common::err(std::string(kKeysimNotInitialized));
    return state->lock();
}

const std::string_view kPasteNotTaken = "The window did not take the pasted text; it is left on the clipboard";

bool paste_not_taken(std::string_view error) { return error.ends_with(kPasteNotTaken); }

platform::PasteChord paste_chord_for(PasteMethod method, const platform::WindowTraits& window) {
    if (method == PasteMethod::ShiftInsert) return platform::PasteChord::ShiftInsert;
    if (method == PasteMethod::CtrlShiftV) return platform::PasteChord::CtrlShiftV;
    return window.paste;
}

bool is_clipboard_method(PasteMethod method) {
    return method == PasteMethod::CtrlV || method == PasteMethod::ShiftInsert || method == PasteMethod::CtrlShiftV;
}

platform::PasteChord paste_chord_for_window(TextDelivery& delivery, PasteMethod method, platform::WindowId target) {
    const auto window = target != 0 ? target : delivery.focused_window();
    return paste_chord_for(method, platform::traits_of_window(delivery.desktop().focus.get(), window));
}

common::Status paste_via_clipboard(KeyboardSimulatorState::Locked& sim, std::string_view text, TextDelivery& delivery,
                                   PasteMethod method, std::uint64_t delay_ms, std::optional<platform::PasteChord> chosen) {
    if (!is_clipboard_method(method)) return common::err("Invalid paste method for clipboard paste");
    if (!delivery.desktop().clipboard) return common::err("Failed to write to clipboard: no clipboard on this desktop");
    // The text is served to the window's program alone.
    const auto window_for = delivery.focused_window();
    const auto chord = chosen ? *chosen : paste_chord_for_window(delivery, method, window_for);
    auto& clipboard = *delivery.desktop().clipboard;
    if (chord == platform::PasteChord::None) {
        // No chord pastes there (gVim takes Control+V as a command of its own): the text is typed,
        // unless an input method would turn its keys into other text; then it is the user's.
        if (delivery.typing_converted()) {
            common::log::info(kLogTarget, "No key pastes in the window and an input method would convert typed keys");
            (void)clipboard.write_text(text);
            return common::err(std::string(kPasteNotTaken));
        }
        if (auto r = sim.sim().text(text); !r) return common::err(fmt::format("Failed to type the text: {}", r.error()));
        return {};
    }
    auto& clock = *delivery.clock();
    // Shift+Insert pastes PRIMARY in terminals (xterm, VTE): the text is offered there too.
    const bool primary = chord == platform::PasteChord::ShiftInsert;
    const auto started = std::chrono::steady_clock::now();
    auto swapped = clipboard.swap_text(text, window_for);
    if (!swapped) return common::err(fmt::format("Failed to write to clipboard: {}", swapped.error()));
    auto saved = std::move(*swapped);
    const auto clipboard_taken = std::chrono::steady_clock::now();
    platform::ClipboardContents saved_primary;
    if (primary) {
        if (auto p = clipboard.swap_text(text, window_for, platform::Selection::Primary))
            saved_primary = std::move(*p);
        else
            common::log::warn(kLogTarget, "The pasted text is not offered as the selection: {}", p.error());
    }
    const auto written = std::chrono::steady_clock::now();
    clock.sleep_for(std::chrono::milliseconds(delay_ms));
    const auto chord_started = std::chrono::steady_clock::now();
    const auto since = clipboard.mark();
    const auto steps = chord_steps(chord);
    if (auto sent = send_chord(sim.sim(), steps); !sent) {
        if (!chord_key_sent(steps, sent.error().stroke)) {
            // No paste can come: the text is handed back at once, as a text the window did not
            // take, and the user's selection comes back with it.
            if (primary) (void)clipboard.restore(std::move(saved_primary), platform::Selection::Primary);
            (void)clipboard.write_text(text);
            if (platform::focus_left_target(sent.error().error)) return common::err(std::move(sent.error().error));
            return common::err(fmt::format("{}. {}", sent.error().error, kPasteNotTaken));
        }
        common::log::warn(kLogTarget, "The paste chord's key went out, but then: {}", sent.error().error);
    }
    const auto chord_sent = std::chrono::steady_clock::now();
    const auto fetch = wait_paste_fetched(sim.sim(), clipboard, since);
    const auto fetched = std::chrono::steady_clock::now();
    const auto window = sim.sim().receiver();
    // Not while the program's keys for the window still go out (a field jump after the paste, the
    // user's keys held meanwhile): in Mousepad keys were lost to a change of the clipboard among them.
    auto idle = [weak = delivery.weak_from_this()] {
        auto d = weak.lock();
        return !d || d->synthetic_inputs_in_flight() == 0;
    };
    const auto settle = restore_settle(delivery, window);
    if (primary)
        clipboard.restore_when_quiet(std::move(saved_primary), platform::Selection::Primary, window, settle, kRestoreQuiet,
                                     kRestoreLimit, idle);
    common::log::debug(kLogTarget, "clipboard paste steps: clipboard={} primary={} delay={} chord={} fetch_wait={}",
                       common::debug_duration(clipboard_taken - started), common::debug_duration(written - clipboard_taken),
                       common::debug_duration(chord_started - written), common::debug_duration(chord_sent - chord_started),
                       common::debug_duration(fetched - chord_sent));
    if (!fetch.fetched) {
        // The text stays where the user can paste it themselves (without the hint that keeps it
        // out of clipboard histories: it is the user's now).
        common::log::info(kLogTarget, "The paste target {} the text; it stays on the clipboard",
                          fetch.gone ? "was closed or hidden before it fetched" : "did not fetch");
        (void)clipboard.write_text(text);
        return common::err(std::string(kPasteNotTaken));
    }
    clipboard.restore_when_quiet(std::move(saved), platform::Selection::Clipboard, window, settle, kRestoreQuiet,
                                 kRestoreLimit, idle);
    return {};
}

common::Status paste_text(std::string_view text, shell::App& app, platform::WindowId target) {
    if (text.empty()) return {};
    auto delivery = try_text_delivery(app);
    if (!delivery) return common::err(std::string(kKeysimNotInitialized));
    SyntheticInput counted(*delivery);
    auto sim = lock_keyboard_simulator(app);
    if (!sim) return common::err(sim.error());
    KeysForWindow aimed(sim->sim(), target);
    // The user's chord where they chose one; else the window's own.
    auto method = get_settings().paste_method;
    if (!is_clipboard_method(method)) method = PasteMethod::CtrlV;
    const auto traits = delivery->window_traits(target);
    const auto pasted = delivery->text_for(target, text, traits);
    auto r = paste_via_clipboard(*sim, pasted, *delivery, method, kPasteTextDelayMs, paste_chord_for(method, traits));
    if (r) delivery->record_insertion(pasted);
    else delivery->clear_insertion_record();
    return r;
}

common::Status paste_over_selection(std::string_view text, shell::App& app) {
    auto delivery = try_text_delivery(app);
    if (delivery && !text.empty()) {
        std::optional<HandedBack> why;
        if (!pastes_over_selection(*delivery)) why = HandedBack::NotTaken;
        else if (field_nav::takes_no_text(*delivery, delivery->focused_window())) why = HandedBack::ReadOnly;
        if (why) {
            if (auto kept = leave_on_clipboard(*delivery, text, *why); !kept) return kept;
            return common::err(std::string(kPasteNotTaken));
        }
    }
    return paste_text(text, app);
}

common::Status leave_on_clipboard(TextDelivery& delivery, std::string_view text, HandedBack why) {
    delivery.clear_insertion_record();
    if (text.empty()) return {};
    common::log::info(kLogTarget, "The text did not reach the window it is for ({}); {} left on the clipboard",
                      handed_back_reason(why), common::fmt_redacted_text(text));
    auto& clipboard = delivery.desktop().clipboard;
    auto w = clipboard ? clipboard->write_text(text) : common::err("no clipboard on this desktop");
    if (!w) return common::err(fmt::format("Failed to copy to clipboard: {}", w.error()));
    return {};
}

void give_clipboard_back(TextDelivery& delivery, std::string_view text) {
    if (auto& clipboard = delivery.desktop().clipboard) (void)clipboard->restore(platform::text_offer(text));
}

bool force_foreground_window(shell::App& app, platform::WindowId window) {
    auto delivery = try_text_delivery(app);
    if (!delivery || !delivery->desktop().focus) return false;
    return delivery->desktop().focus->force_foreground_window(window);
}

} // namespace corvane
