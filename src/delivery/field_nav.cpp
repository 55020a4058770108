#include "delivery/field_nav.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/debug_fmt.h"
#include "common/log.h"
#include "delivery/uia.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <algorithm>
#include <type_traits>

namespace corvane {
namespace {

constexpr auto kModifierPoll = std::chrono::milliseconds(10);
constexpr auto kModifierLimit = std::chrono::milliseconds(1500);
constexpr std::uint64_t kMaxRecordAgeMs = 600000;
constexpr std::size_t kMaxClearedByAutomation = 200;
// How long a removed blank may take to leave the control's accessible text, and how often it is read.
constexpr auto kCountSettles = std::chrono::milliseconds(2000);
constexpr auto kCountPoll = std::chrono::milliseconds(10);
constexpr std::uint64_t kHintMs = 1600;
// The mark of the hold around a plan's keys (nobody waits for it).
constexpr std::uint64_t kJumpHold = 0;
// How long a pasted text may take to show in the control, and how much of it is compared.
constexpr auto kInsertionShows = std::chrono::milliseconds(1000);
constexpr std::size_t kShownChars = 200;
// How long the window may take to read the keys of a selection, then to show what they selected
// (in PRIMARY or through accessibility: a page's text area gets the keys from the browser's own
// process), and how often it is looked at meanwhile.
constexpr auto kSelectionKeysRead = std::chrono::seconds(10);
constexpr auto kSelectionShows = std::chrono::milliseconds(3000);
constexpr auto kSelectionPoll = std::chrono::milliseconds(20);

using field_nav::UiaFailure;
using field_nav::UiaOutcome;
using field_nav::UiaReply;
using field_nav::UiaResult;

std::uint64_t per_key_delay_ms(const AppSettings& s) {
    const std::uint64_t floor = s.live_typing == LiveTypingMode::Compatible ? 20 : 2;
    return std::max(s.field_stream_char_delay_ms, floor);
}

void log_skipped_for_modifiers() { common::log::info(kLogTarget, "Field jump skipped: modifier keys still held"); }

// With the record's lock held: the record is still that of the foreground control and recent
// enough; a record that fails the check is removed.
bool record_still_valid(std::optional<InsertionRecord>& record, platform::WindowId foreground,
                        std::optional<platform::WindowId> focus, std::uint64_t now) {
    if (!record) return false;
    const auto age = now > record->updated_ms ? now - record->updated_ms : 0;
    if (foreground == 0 || record->foreground_window != foreground || record->focus_window != focus ||
        age > kMaxRecordAgeMs) {
        record.reset();
        return false;
    }
    return true;
}

// The blank a keystroke jump goes to, or nothing.
std::optional<BlankSpan> keystroke_target(const InsertionRecord& r, FieldJumpDirection d) {
    const auto spans = find_field_spans(r.text);
    if (spans.empty()) return std::nullopt;
    const auto m = std::min(r.anchor, r.caret), M = std::max(r.anchor, r.caret);
    switch (d.kind) {
    case FieldJumpDirection::Kind::Next:
        for (const auto& s : spans)
            if (s.start >= M) return s;
        return spans.front();
    case FieldJumpDirection::Kind::Previous:
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            if (it->end <= m) return *it;
        return spans.back();
    case FieldJumpDirection::Kind::FirstOfInsert: {
        std::vector<BlankSpan> before;
        for (const auto& s : spans)
            if (s.end <= m) before.push_back(s);
        if (d.count == 0 || before.size() < d.count) return std::nullopt;
        return before[before.size() - d.count];
    }
    }
    return std::nullopt;
}

// A window may take a pasted text in after keys that follow the paste (GTK 4 inserts it once its
// own read of the clipboard has ended, and an arrow handled before that moved the caret of the
// text without it): where the control can be read, keys planned over the record wait until it
// shows the record's text before its caret, up to kInsertionShows. Where it cannot be read, or
// shows something else by then, the keys go as before.
void await_insertion_shown(TextDelivery& delivery) {
    std::u32string expected;
    {
        auto& cell = delivery.insertion_record();
        std::lock_guard l(cell.mu);
        if (!cell.record) return;
        const auto& r = *cell.record;
        const auto end = std::min({r.anchor, r.caret, r.text.size()});
        const auto begin = end > kShownChars ? end - kShownChars : 0;
        expected = r.text.substr(begin, end - begin);
    }
    if (expected.empty()) return;
    const auto& clock = *delivery.clock();
    const auto deadline = clock.now() + kInsertionShows;
    while (true) {
        auto answer = field_nav::uia_request(delivery, field_nav::UiaShowsBeforeCaret{expected});
        const bool* shows = answer ? std::get_if<bool>(&answer->value) : nullptr;
        if (!shows || *shows) return;
        if (clock.now() >= deadline) {
            common::log::debug(kLogTarget, "The control does not show the inserted text before its caret");
            return;
        }
        clock.sleep_for(kCountPoll);
    }
}

// Whether the window shows `blank` selected, looked at until kSelectionShows has passed: its
// program owns PRIMARY with that text (X11 programs own it with the text they select), or its
// focused control answers so through accessibility. Keys planned over the record select the blank
// only while the record is true to the control; a window that took the text in otherwise or
// dropped a key has them select the user's text instead (Firefox's text areas did, by one).
bool shows_selected(TextDelivery& delivery, platform::WindowId window, const std::u32string& blank) {
    const auto text = to_utf8(blank);
    auto* clipboard = delivery.desktop().clipboard.get();
    const auto& clock = *delivery.clock();
    const auto started = clock.now();
    const auto deadline = started + kSelectionShows;
    auto shown = [&](std::string_view where) {
        common::log::debug(kLogTarget, "The window shows the blank selected ({}, after {})", where,
                           common::debug_duration(clock.now() - started));
        return true;
    };
    bool accessible = true;
    while (true) {
        if (clipboard && window != 0 && clipboard->owned_by_program_of(window, platform::Selection::Primary))
            if (auto primary = clipboard->read_text(platform::Selection::Primary); primary && *primary == text)
                return shown("PRIMARY");
        if (accessible) {
            auto answer = field_nav::uia_request(delivery, field_nav::UiaShowsSelected{blank});
            if (const bool* shows = answer ? std::get_if<bool>(&answer->value) : nullptr; shows && *shows)
                return shown("accessibility");
            // A control without text, or a worker that does not answer, is not asked again.
            accessible = answer || answer.error().kind == UiaFailure::Kind::Failed;
        }
        if (clock.now() >= deadline) return false;
        clock.sleep_for(kSelectionPoll);
    }
}

// The keystroke method's common start: a record exists, the control shows it, the modifiers come
// up, Shift and the arrow keys select text in the foreground window (not in a terminal or gVim),
// and the record still belongs to the foreground control and is recent; then `plan` runs on
// it under its lock (and moves it to where the keys will leave the control). Nothing when any of
// that fails.
template <class Plan>
auto plan_over_record(TextDelivery& delivery, Plan plan) -> std::invoke_result_t<Plan, InsertionRecord&> {
    {
        std::lock_guard l(delivery.insertion_record().mu);
        if (!delivery.insertion_record().record) return std::nullopt;
    }
    await_insertion_shown(delivery);
    if (!wait_for_modifier_release(delivery)) {
        log_skipped_for_modifiers();
        return std::nullopt;
    }
    const auto [foreground, focus] = delivery.read_windows();
    // No keys where Shift and the arrows select nothing (a terminal, gVim).
    if (!platform::traits_of_window(delivery.desktop().focus.get(), foreground).arrows_select) return std::nullopt;
    auto& cell = delivery.insertion_record();
    std::lock_guard l(cell.mu);
    const auto now = delivery.process_clock_ms();
    if (!record_still_valid(cell.record, foreground, focus, now)) return std::nullopt;
    auto planned = plan(*cell.record);
    if (planned) cell.record->updated_ms = now;
    return planned;
}

// A plan and the blank its keys select (its text, checked once they have gone out).
struct PlannedSelection {
    KeystrokePlan plan;
    std::u32string blank;
};

// Selects the target blank: the plan, with the record's selection moved to it.
std::optional<PlannedSelection> plan_keystroke_jump(TextDelivery& delivery, FieldJumpDirection d) {
    return plan_over_record(delivery, [&](InsertionRecord& r) -> std::optional<PlannedSelection> {
        const auto target = keystroke_target(r, d);
        if (!target) return std::nullopt;
        auto plan = plan_caret_moves(r.anchor, r.caret, target->start, target->end);
        if (!plan) return std::nullopt;
        auto text = r.text;
        const auto moved = simulate_keystroke_plan(text, r.anchor, r.caret, *plan);
        if (!moved) return std::nullopt;
        std::tie(r.anchor, r.caret) = *moved;
        return PlannedSelection{std::move(*plan), r.text.substr(target->start, target->end - target->start)};
    });
}

// What became of keys planned over the record.
enum class KeysOutcome : std::uint8_t {
    NotPlanned, // no plan (no record, another window, no blank, ...): nothing was sent
    Sent,       // they went out and the window shows the blank selected
    Failed,     // a key could not be sent
    Unchecked,  // they went out and the window does not show the blank selected
};

// Sends planned keys that select `blank`; the record goes unless they did as planned.
KeysOutcome send_planned(shell::App& app, TextDelivery& delivery, const KeystrokePlan& plan, const std::u32string& blank,
                         const KeystrokePlan& then = {}) {
    if (auto r = send_field_keystrokes(app, delivery, plan, blank, then); !r) {
        delivery.clear_insertion_record();
        if (r.error().kind == FieldKeysFailure::Kind::SelectionNotShown) {
            common::log::info(kLogTarget, "Field keys stopped: {}", r.error().message);
            return KeysOutcome::Unchecked;
        }
        common::log::warn(kLogTarget, "Field jump keystrokes failed: {}", r.error().message);
        return KeysOutcome::Failed;
    }
    return KeysOutcome::Sent;
}

KeysOutcome keystroke_jump(shell::App& app, TextDelivery& delivery, FieldJumpDirection d) {
    auto planned = plan_keystroke_jump(delivery, d);
    if (!planned) return KeysOutcome::NotPlanned;
    return send_planned(app, delivery, planned->plan, planned->blank);
}

// A selected blank ends the record (the keystroke model no longer knows the selection's
// surroundings); any other answer is logged and left to the caller's fallback.
bool uia_selected(TextDelivery& delivery, const UiaResult& answer) {
    if (answer) {
        if (auto* o = std::get_if<UiaOutcome>(&answer->value); o && o->selected_chars) {
            common::log::debug(kLogTarget, "UIA selected a {}-char field", *o->selected_chars);
            delivery.clear_insertion_record();
            return true;
        }
        common::log::debug(kLogTarget, "UIA: {}", field_nav::debug_text(*answer));
    } else {
        common::log::debug(kLogTarget, "UIA unavailable: {}", field_nav::debug_text(answer.error()));
    }
    return false;
}

bool uia_touched(const UiaResult& answer) { return !answer && answer.error().touched; }

// Once accessibility may have changed the control, the record's caret is no longer the control's
// and the record goes. Keys are then planned only from where the control shows its caret after a
// selection it did not take; where that is not known, nothing is sent.
FieldJumpResult jump_after_touch(shell::App& app, TextDelivery& delivery, const UiaFailure& failure) {
    delivery.clear_insertion_record();
    if (!failure.shown || !failure.wanted || failure.wanted_text.empty()) {
        common::log::info(kLogTarget, "Field jump stopped: accessibility may have moved the caret");
        return FieldJumpResult::NoField;
    }
    auto plan = plan_caret_moves(failure.shown->first, failure.shown->second, failure.wanted->first, failure.wanted->second);
    if (!plan) return FieldJumpResult::NoField;
    if (!wait_for_modifier_release(delivery)) {
        log_skipped_for_modifiers();
        return FieldJumpResult::NoField;
    }
    return send_planned(app, delivery, *plan, failure.wanted_text) == KeysOutcome::Sent ? FieldJumpResult::ViaKeystrokes
                                                                                       : FieldJumpResult::NoField;
}

FieldJumpResult jump(shell::App& app, TextDelivery& delivery, FieldJumpDirection d) {
    if (d.kind == FieldJumpDirection::Kind::FirstOfInsert) {
        // Keys whose selection the window did not show are not followed by more.
        switch (keystroke_jump(app, delivery, d)) {
        case KeysOutcome::Sent: return FieldJumpResult::ViaKeystrokes;
        case KeysOutcome::Unchecked: return FieldJumpResult::NoField;
        case KeysOutcome::NotPlanned:
        case KeysOutcome::Failed: break;
        }
        auto answer = field_nav::uia_request(delivery, field_nav::UiaFirstOfInsert{d.count});
        if (uia_selected(delivery, answer)) return FieldJumpResult::ViaUiAutomation;
        return uia_touched(answer) ? jump_after_touch(app, delivery, answer.error()) : FieldJumpResult::NoField;
    }
    auto answer = field_nav::uia_request(delivery, field_nav::UiaJump{d.kind == FieldJumpDirection::Kind::Previous});
    if (uia_selected(delivery, answer)) return FieldJumpResult::ViaUiAutomation;
    if (uia_touched(answer)) return jump_after_touch(app, delivery, answer.error());
    return keystroke_jump(app, delivery, d) == KeysOutcome::Sent ? FieldJumpResult::ViaKeystrokes : FieldJumpResult::NoField;
}

// Removes every blank of the record, last to first (so the offsets of those still to go stay
// true): for each, the keys that select it, followed by a Delete once the window shows it
// selected. The record gets the text the keys will leave.
std::optional<std::vector<PlannedSelection>> plan_keystroke_clear(TextDelivery& delivery) {
    return plan_over_record(delivery, [&](InsertionRecord& r) -> std::optional<std::vector<PlannedSelection>> {
        const auto spans = find_field_spans(r.text);
        if (spans.empty()) return std::nullopt;
        auto text = r.text;
        auto anchor = r.anchor, caret = r.caret;
        std::vector<PlannedSelection> steps;
        std::size_t keys = 0;
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            auto plan = plan_caret_moves(anchor, caret, it->start, it->end);
            if (!plan) return std::nullopt;
            auto blank = text.substr(it->start, it->end - it->start);
            auto removing = *plan;
            removing.push_back(CaretKey::Delete);
            const auto moved = simulate_keystroke_plan(text, anchor, caret, removing);
            if (!moved) return std::nullopt;
            std::tie(anchor, caret) = *moved;
            keys += removing.size();
            if (keys > kMaxPlanKeys) return std::nullopt;
            steps.push_back({std::move(*plan), std::move(blank)});
        }
        r.text = std::move(text);
        r.anchor = anchor;
        r.caret = caret;
        return steps;
    });
}

// The user's keys, held until the hold goes (see KeyHold); none where keys cannot be held.
std::unique_ptr<platform::KeyHold> hold_users_keys(TextDelivery& delivery) {
    const auto& hold_keys = delivery.desktop().hold_keys;
    if (!hold_keys) return nullptr;
    auto held = hold_keys(kJumpHold);
    if (held) return std::move(*held);
    common::log::warn(kLogTarget, "The user's keys are not held during the field keys: {}", held.error());
    return nullptr;
}

void release_users_keys(std::unique_ptr<platform::KeyHold> hold) {
    if (hold)
        if (auto released = hold->release({}); !released) common::log::warn(kLogTarget, "{}", released.error());
}

// Clears the record's blanks by keys, one after the other; the user's keys wait for the whole
// clear.
KeysOutcome keystroke_clear(shell::App& app, TextDelivery& delivery) {
    auto steps = plan_keystroke_clear(delivery);
    if (!steps) return KeysOutcome::NotPlanned;
    auto hold = hold_users_keys(delivery);
    for (const auto& step : *steps)
        if (const auto sent = send_planned(app, delivery, step.plan, step.blank, {CaretKey::Delete}); sent != KeysOutcome::Sent) {
            release_users_keys(std::move(hold));
            return sent;
        }
    release_users_keys(std::move(hold));
    return KeysOutcome::Sent;
}

std::optional<std::uint64_t> uia_count(TextDelivery& delivery) {
    auto answer = field_nav::uia_request(delivery, field_nav::UiaCountFields{});
    if (!answer) return std::nullopt;
    if (auto* n = std::get_if<std::uint64_t>(&answer->value)) return *n;
    return std::nullopt;
}

bool uia_selects_first_field(TextDelivery& delivery) {
    auto answer = field_nav::uia_request(delivery, field_nav::UiaFirstField{});
    if (!answer) return false;
    auto* o = std::get_if<UiaOutcome>(&answer->value);
    return o && o->selected_chars;
}

// The count of blanks once the control shows what the last keys did, up to kCountSettles: its
// accessible text follows the keys over the accessibility bus, well after them on a busy machine.
std::optional<std::uint64_t> uia_count_below(TextDelivery& delivery, std::uint64_t previous) {
    const auto& clock = *delivery.clock();
    const auto deadline = clock.now() + kCountSettles;
    while (true) {
        auto count = uia_count(delivery);
        if (!count || *count < previous || clock.now() >= deadline) return count;
        clock.sleep_for(kCountPoll);
    }
}

// Removes blanks one by one: select the first, Delete, count again (once the control shows the Delete); stops when the count does not
// go down, at 0, or after 200 removed.
FieldJumpResult uia_clear(shell::App& app, TextDelivery& delivery) {
    if (!wait_for_modifier_release(delivery)) return FieldJumpResult::NoField;
    auto previous = uia_count(delivery);
    if (!previous || *previous == 0) return FieldJumpResult::NoField;
    std::uint64_t removed = 0;
    while (true) {
        if (!uia_selects_first_field(delivery)) break;
        if (!send_field_keystrokes(app, delivery, {CaretKey::Delete})) break;
        auto m = uia_count_below(delivery, *previous);
        if (!m || *m >= *previous) break;
        removed += *previous - *m;
        if (*m == 0) break;
        previous = m;
        if (removed >= kMaxClearedByAutomation) break;
    }
    if (removed > 0) {
        // The blanks the record may hold are gone from the control: the record no longer matches.
        delivery.clear_insertion_record();
        return FieldJumpResult::ViaUiAutomation;
    }
    return FieldJumpResult::NoField;
}

void hint_when_nothing_done(TextDelivery& delivery, FieldJumpResult result) {
    if (result == FieldJumpResult::NoField) delivery.show_overlay_hint("noField", std::nullopt, kHintMs);
}

// The plan's keys in runs that each go out as one piece (send_keys), every key followed by the
// delay: a run of Shift+arrow keys holds Shift from its first key to its last, so nothing the user
// types meets that Shift, and a long stretch of the plan goes out in several runs (keys_per_run).
std::vector<std::vector<platform::KeyStroke>> keystroke_runs(const KeystrokePlan& plan, std::chrono::milliseconds delay) {
    namespace vk = platform::vk;
    using platform::KeyDirection;
    const std::size_t per_run = keys_per_run(delay);
    std::vector<std::vector<platform::KeyStroke>> runs;
    for (std::size_t at = 0; at < plan.size();) {
        const bool shift = plan[at] == CaretKey::ShiftLeft || plan[at] == CaretKey::ShiftRight;
        auto& run = runs.emplace_back();
        if (shift) run.push_back({vk::Shift, KeyDirection::Press, delay});
        for (std::size_t n = 0; at < plan.size() && n < per_run; ++at, ++n) {
            const auto key = plan[at];
            if ((key == CaretKey::ShiftLeft || key == CaretKey::ShiftRight) != shift) break;
            const auto k = key == CaretKey::Delete                                   ? vk::Delete
                           : key == CaretKey::Left || key == CaretKey::ShiftLeft ? vk::Left
                                                                                 : vk::Right;
            run.push_back({k, KeyDirection::Click, delay});
        }
        // The last Shift of the plan goes up without a delay after it.
        if (shift) run.push_back({vk::Shift, KeyDirection::Release, at < plan.size() ? delay : std::chrono::milliseconds(0)});
    }
    return runs;
}

} // namespace

std::string_view debug_text(FieldJumpResult r) {
    switch (r) {
    case FieldJumpResult::ViaUiAutomation: return "ViaUiAutomation";
    case FieldJumpResult::ViaKeystrokes: return "ViaKeystrokes";
    case FieldJumpResult::NoField: return "NoField";
    }
    return "NoField";
}

bool wait_for_modifier_release(TextDelivery& delivery) {
    auto& mods = delivery.desktop().modifiers;
    if (!mods) return true;
    auto& clock = *delivery.clock();
    const auto deadline = clock.now() + kModifierLimit;
    namespace vk = platform::vk;
    while (true) {
        bool down = false;
        for (auto k : {vk::Shift, vk::Control, vk::Alt, vk::LWin, vk::RWin}) down = down || mods->is_down(k);
        if (!down) return true;
        if (clock.now() >= deadline) return false;
        clock.sleep_for(kModifierPoll);
    }
}

std::expected<void, FieldKeysFailure> send_field_keystrokes(shell::App& app, TextDelivery& delivery, const KeystrokePlan& plan,
                                                            const std::u32string& selects, const KeystrokePlan& then) {
    using Failure = FieldKeysFailure;
    if (plan.empty() && then.empty()) return {};
    const auto delay = std::chrono::milliseconds(per_key_delay_ms(get_settings()));
    SyntheticInput counted(delivery);
    // The user's keys typed during the plan go to the window after it (a hold already in force,
    // the typed expander's, keeps them until its end); the hold ends, on every way out, before the
    // simulator is let go.
    auto hold = hold_users_keys(delivery);
    auto locked = lock_keyboard_simulator(app);
    if (!locked) return std::unexpected(Failure{Failure::Kind::KeyFailed, locked.error()});
    auto send = [&](const KeystrokePlan& keys) -> std::expected<void, Failure> {
        for (const auto& run : keystroke_runs(keys, delay))
            if (auto sent = send_keys(locked->sim(), run); !sent) {
                const bool shift = run[sent.error().stroke].vk == platform::vk::Shift;
                return std::unexpected(
                    Failure{Failure::Kind::KeyFailed, fmt::format("{} failed: {}", shift ? "Shift" : "Key", sent.error().error)});
            }
        return {};
    };
    if (auto sent = send(plan); !sent) {
        hold.reset();
        return sent;
    }
    if (!selects.empty()) {
        (void)locked->sim().wait_read(kSelectionKeysRead);
        const auto receiver = locked->sim().receiver();
        if (!shows_selected(delivery, receiver != 0 ? receiver : delivery.focused_window(), selects)) {
            // Nothing typed next may replace what the keys selected instead.
            (void)send({CaretKey::Right});
            hold.reset();
            return std::unexpected(Failure{Failure::Kind::SelectionNotShown, "the window does not show the blank selected"});
        }
    }
    if (auto sent = send(then); !sent) {
        hold.reset();
        return sent;
    }
    release_users_keys(std::move(hold));
    return {};
}

FieldJumpResult jump_to_field(shell::App& app, FieldJumpDirection direction) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return FieldJumpResult::NoField;
    const auto result = jump(app, *delivery, direction);
    common::log::info(kLogTarget, "Field command {}: {}", fmt_debug(direction), debug_text(result));
    hint_when_nothing_done(*delivery, result);
    return result;
}

FieldJumpResult clear_remaining_fields(shell::App& app) {
    auto delivery = try_text_delivery(app);
    if (!delivery) return FieldJumpResult::NoField;
    FieldJumpResult result = FieldJumpResult::NoField;
    switch (keystroke_clear(app, *delivery)) {
    case KeysOutcome::Sent: result = FieldJumpResult::ViaKeystrokes; break;
    case KeysOutcome::Unchecked: break;
    case KeysOutcome::NotPlanned:
    case KeysOutcome::Failed: result = uia_clear(app, *delivery); break;
    }
    common::log::info(kLogTarget, "Clear remaining fields: {}", debug_text(result));
    hint_when_nothing_done(*delivery, result);
    return result;
}

} // namespace corvane
