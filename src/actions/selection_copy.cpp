#include "actions/selection_copy.h"

#include "actions/held_modifiers.h"
#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "windows/overlay.h"
#include "shell/app.h"

#include <fmt/core.h>

#include <vector>

namespace corvane {
namespace {

namespace vk = platform::vk;
using platform::KeyDirection;

constexpr auto kSettle = std::chrono::milliseconds(30);
constexpr auto kCopyPoll = std::chrono::milliseconds(20);
constexpr int kCopyPollReads = 35;
constexpr std::uint64_t kNotCopiedHintMs = 2600;

struct CopyStep {
    std::uint16_t vk;
    KeyDirection direction;
    std::string_view message;
};

std::vector<CopyStep> copy_steps(platform::CopyChord chord) {
    const CopyStep press_control{vk::Control, KeyDirection::Press, "Failed to press modifier key: {}"};
    const CopyStep release_control{vk::Control, KeyDirection::Release, "Failed to release modifier key: {}"};
    const CopyStep click_c{vk::C, KeyDirection::Click, "Failed to click C key: {}"};
    if (chord == platform::CopyChord::CtrlShiftC)
        return {press_control, {vk::Shift, KeyDirection::Press, "Failed to press Shift key: {}"}, click_c,
                {vk::Shift, KeyDirection::Release, "Failed to release Shift key: {}"}, release_control};
    return {press_control, click_c, release_control};
}

// Releases the modifiers still down, then the copy chord as one run of keys without a pause, like
// the paste chord (delivery/clipboard.cpp): its modifiers go up right after C, so no key the user
// types meanwhile meets them. The first failing key ends the chord.
std::optional<std::string> send_copy_chord(TextDelivery& delivery, platform::KeySim& sim, platform::CopyChord chord) {
    release_held_modifiers(delivery, sim);
    delivery.clock()->sleep_for(kSettle);
    const auto steps = copy_steps(chord);
    std::vector<platform::KeyStroke> strokes;
    for (const auto& s : steps) strokes.push_back({s.vk, s.direction});
    if (auto sent = send_keys(sim, strokes); !sent)
        return fmt::format(fmt::runtime(steps[sent.error().stroke].message), sent.error().error);
    return std::nullopt;
}

// What the clipboard holds once it no longer shows the sentinel (or the sentinel after the last read).
std::string poll_for_copy(TextDelivery& delivery, platform::Clipboard& clipboard) {
    for (int read = 0; read < kCopyPollReads; ++read) {
        delivery.clock()->sleep_for(kCopyPoll);
        auto text = clipboard.read_text();
        if (!text) return {};
        if (*text != kClipSentinel) return std::move(*text);
    }
    return std::string(kClipSentinel);
}

// The copy through the clipboard with the chord (see the header).
SelectionRead copy_with_chord(shell::App& app, TextDelivery& delivery, platform::Clipboard& clipboard,
                              platform::CopyChord chord, platform::WindowId window) {
    wait_for_modifiers(delivery, "the copy keystroke");
    // Served to the window's program alone, as a paste's text is: a clipboard manager that takes
    // every new text over would keep the sentinel, and could take the clipboard over with it after
    // the window's copy, which would then look as if it never came.
    auto swapped = clipboard.swap_text(kClipSentinel, window);
    if (!swapped) {
        common::log::warn(kLogTarget, "Selection copy: the clipboard could not be taken for the copy: {}", swapped.error());
        return SelectionRead{SelectionRead::Way::Chord, std::nullopt, {}};
    }
    SelectionRead read{SelectionRead::Way::Chord, platform::text_in(*swapped).value_or(std::string()), {}};
    {
        SyntheticInput counted(delivery);
        if (auto sim = lock_keyboard_simulator(app))
            if (auto failed = send_copy_chord(delivery, sim->sim(), chord))
                common::log::warn(kLogTarget, "Selection copy: copy keystroke failed: {}", *failed);
    }
    read.copied = poll_for_copy(delivery, clipboard);
    return read;
}

bool usable(std::string_view copied) { return copied != kClipSentinel && !common::trim_ws(copied).empty(); }

// Why nothing usable was read, for the log.
std::string_view unusable_reason(const SelectionRead& read) {
    switch (read.way) {
    case SelectionRead::Way::None: return "no selection of the focused window and no key that copies there";
    case SelectionRead::Way::Primary: return "the selection was empty";
    case SelectionRead::Way::Chord: break;
    }
    return read.copied == kClipSentinel ? "sentinel SURVIVED — synthetic Ctrl+C never landed (app in menu/keytip mode?)"
                                        : "copy landed but selection was empty";
}

} // namespace

const std::string_view kClipSentinel = "\u2063\u2063corvane-clip-sentinel\u2063\u2063";

common::Result<SelectionRead> copy_selection_blocking(shell::App& app) {
    auto delivery = try_text_delivery(app);
    auto clipboard = delivery ? delivery->desktop().clipboard : nullptr;
    if (!clipboard) return common::err("the clipboard is not available");
    const auto window = delivery->focused_window();
    const auto traits = platform::traits_of_window(delivery->desktop().focus.get(), window);
    common::log::debug(kLogTarget, "Selection copy: the focused window is a {} window", platform::window_kind_name(traits.kind));
    if (traits.copy != platform::CopyChord::None) return copy_with_chord(app, *delivery, *clipboard, traits.copy, window);
    if (clipboard->owned_by_program_of(window, platform::Selection::Primary))
        if (auto text = clipboard->read_text(platform::Selection::Primary))
            return SelectionRead{SelectionRead::Way::Primary, std::nullopt, std::move(*text)};
    return SelectionRead{};
}

void restore_saved_clipboard(shell::App& app, const std::optional<std::string>& text) {
    if (!text) return;
    if (auto delivery = try_text_delivery(app)) give_clipboard_back(*delivery, *text);
}

common::Result<std::optional<CopiedSelection>> copy_selection(shell::App& app) {
    auto self = app.shared_from_this();
    common::Result<SelectionRead> copied = common::err("");
    try {
        copied = common::blocking_pool().spawn([self] { return copy_selection_blocking(*self); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("copy task failed: {}", e.what()));
    }
    if (!copied) return common::err(fmt::format("copy task failed: {}", copied.error()));
    auto& read = *copied;
    if (read.way != SelectionRead::Way::None && usable(read.copied)) {
        if (common::log::enabled(common::log::Level::Info, kLogTarget))
            common::log::info(kLogTarget, "copy_selection: captured {} chars", common::char_count(read.copied));
        return CopiedSelection{std::move(read.saved), std::move(read.copied)};
    }
    common::log::info(kLogTarget, "copy_selection: no usable selection ({})", unusable_reason(read));
    // The flow ends here without typing: the user learns that the selection was not read, whatever
    // kept it from being read (nothing was selected, the copy never landed, no way to read it there).
    show_overlay_hint(app, "selectionNotCopied", std::nullopt, kNotCopiedHintMs);
    if (!read.saved) return std::nullopt;
    try {
        common::blocking_pool().spawn([self, saved = read.saved] { restore_saved_clipboard(*self, saved); }).get();
    } catch (...) {
        // The answer stays "nothing usable" whatever became of the restore.
    }
    return std::nullopt;
}

} // namespace corvane
