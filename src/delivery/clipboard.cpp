#include "delivery/clipboard.h"

#include "delivery/text_delivery.h"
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
constexpr std::uint64_t kPasteTextDelayMs = 20;

struct ChordStep {
    std::uint16_t vk;
    platform::KeyDirection direction;
    std::string_view message;
};

// The chord of a clipboard paste method; empty for a method that is not one.
std::vector<ChordStep> paste_chord(PasteMethod method) {
    using platform::KeyDirection;
    namespace vk = platform::vk;
    switch (method) {
    case PasteMethod::CtrlV:
        return {{vk::Control, KeyDirection::Press, "Failed to press modifier key: {}"},
                {vk::V, KeyDirection::Click, "Failed to click V key: {}"},
                {vk::Control, KeyDirection::Release, "Failed to release modifier key: {}"}};
    case PasteMethod::ShiftInsert:
        return {{vk::Shift, KeyDirection::Press, "Failed to press Shift key: {}"},
                {vk::Insert, KeyDirection::Click, "Failed to click Insert key: {}"},
                {vk::Shift, KeyDirection::Release, "Failed to release Shift key: {}"}};
    case PasteMethod::CtrlShiftV:
        return {{vk::Control, KeyDirection::Press, "Failed to press modifier key: {}"},
                {vk::Shift, KeyDirection::Press, "Failed to press Shift key: {}"},
                {vk::V, KeyDirection::Click, "Failed to click V key: {}"},
                {vk::Shift, KeyDirection::Release, "Failed to release Shift key: {}"},
                {vk::Control, KeyDirection::Release, "Failed to release modifier key: {}"}};
    default: return {};
    }
}

// Sends the chord as one run of keys with no pause in it: its modifier goes up right after the
// key, so no key the user types meanwhile, on any keyboard, can meet it, and the window can fetch
// the text as soon as it reads the chord. There is no hold with the modifier down: every key
// event carries the modifiers that were down when it was sent, so a window that reads its keys
// late still reads the whole chord, and the paste waits for the window's fetch, not for a time.
// A failed event ends it with that event's message.
common::Status send_chord(platform::KeySim& sim, const std::vector<ChordStep>& chord) {
    std::vector<platform::KeyStroke> strokes;
    for (const auto& step : chord) strokes.push_back({step.vk, step.direction});
    if (auto sent = send_keys(sim, strokes); !sent)
        return common::err(fmt::format(fmt::runtime(chord[sent.error().stroke].message), sent.error().error));
    return {};
}

// Waits until the window that got the chord has fetched the text: putting the old contents back
// first would paste them instead. A window that never asks for it (a program without the
// shortcut) has it offered for kFetchAfterRead once it has read the chord. Fetches of other
// programs (a clipboard history) do not count. Whether the window fetched it.
bool wait_paste_fetched(platform::KeySim& sim, platform::Clipboard& clipboard) {
    const auto window = sim.receiver();
    // Mostly the window has fetched it by the end of the chord.
    if (clipboard.wait_fetched(window, std::chrono::milliseconds(0)).fetched) return true;
    (void)sim.wait_read(kPasteReadLimit);
    auto fetch = clipboard.wait_fetched(window, kFetchAfterRead);
    if (!fetch.fetched && fetch.asked) fetch = clipboard.wait_fetched(window, kFetchLimit);
    return fetch.fetched;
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

common::Status paste_via_clipboard(KeyboardSimulatorState::Locked& sim, std::string_view text, TextDelivery& delivery,
                                   PasteMethod method, std::uint64_t delay_ms) {
    if (!delivery.desktop().clipboard) return common::err("Failed to write to clipboard: no clipboard on this desktop");
    auto& clipboard = *delivery.desktop().clipboard;
    auto& clock = *delivery.clock();
    const auto started = std::chrono::steady_clock::now();
    auto saved = clipboard.save();
    const auto was_saved = std::chrono::steady_clock::now();
    if (auto w = clipboard.write_text(text, true); !w)
        return common::err(fmt::format("Failed to write to clipboard: {}", w.error()));
    const auto written = std::chrono::steady_clock::now();
    clock.sleep_for(std::chrono::milliseconds(delay_ms));
    const auto chord = paste_chord(method);
    if (chord.empty()) return common::err("Invalid paste method for clipboard paste");
    const auto chord_started = std::chrono::steady_clock::now();
    if (auto r = send_chord(sim.sim(), chord); !r) return r;
    const auto chord_sent = std::chrono::steady_clock::now();
    if (!wait_paste_fetched(sim.sim(), clipboard))
        common::log::debug(kLogTarget, "The paste target did not fetch the clipboard text; restoring anyway");
    const auto fetched = std::chrono::steady_clock::now();
    (void)clipboard.restore(std::move(saved));
    common::log::debug(kLogTarget, "clipboard paste steps: save={} write={} delay={} chord={} fetch_wait={} restore={}",
                       common::debug_duration(was_saved - started), common::debug_duration(written - was_saved),
                       common::debug_duration(chord_started - written), common::debug_duration(chord_sent - chord_started),
                       common::debug_duration(fetched - chord_sent),
                       common::debug_duration(std::chrono::steady_clock::now() - fetched));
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
    auto r = paste_via_clipboard(*sim, text, *delivery, PasteMethod::CtrlV, kPasteTextDelayMs);
    if (r) delivery->record_insertion(text);
    else delivery->clear_insertion_record();
    return r;
}

common::Status leave_on_clipboard(TextDelivery& delivery, std::string_view text) {
    delivery.clear_insertion_record();
    if (text.empty()) return {};
    common::log::info(kLogTarget, "The window the text is for is gone or lost the keyboard focus; {} left on the clipboard",
                      common::fmt_redacted_text(text));
    auto& clipboard = delivery.desktop().clipboard;
    auto w = clipboard ? clipboard->write_text(text) : common::err("no clipboard on this desktop");
    if (!w) return common::err(fmt::format("Failed to copy to clipboard: {}", w.error()));
    return {};
}

bool force_foreground_window(shell::App& app, platform::WindowId window) {
    auto delivery = try_text_delivery(app);
    if (!delivery || !delivery->desktop().focus) return false;
    return delivery->desktop().focus->force_foreground_window(window);
}

} // namespace corvane
