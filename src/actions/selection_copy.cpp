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

namespace corvane {
namespace {

namespace vk = platform::vk;
using platform::KeyDirection;

constexpr auto kSettle = std::chrono::milliseconds(30);
constexpr auto kCopyPoll = std::chrono::milliseconds(20);
constexpr int kCopyPollReads = 35;
constexpr std::uint64_t kNotCopiedHintMs = 2600;

// Releases the modifiers still down, then Control+C as one run of keys without a pause, like the
// paste chord (delivery/clipboard.cpp): Control goes up right after C, so no key the user types
// meanwhile meets it. The first failing key ends the chord.
std::optional<std::string> send_copy_chord(TextDelivery& delivery, platform::KeySim& sim) {
    release_held_modifiers(delivery, sim);
    delivery.clock()->sleep_for(kSettle);
    static constexpr std::string_view kMessages[] = {"Failed to press modifier key: {}", "Failed to click C key: {}",
                                                     "Failed to release modifier key: {}"};
    const platform::KeyStroke chord[] = {{vk::Control, KeyDirection::Press}, {vk::C, KeyDirection::Click},
                                         {vk::Control, KeyDirection::Release}};
    if (auto sent = send_keys(sim, chord); !sent)
        return fmt::format(fmt::runtime(kMessages[sent.error().stroke]), sent.error().error);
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

bool usable(std::string_view copied) { return copied != kClipSentinel && !common::trim_ws(copied).empty(); }

} // namespace

const std::string_view kClipSentinel = "\u2063\u2063corvane-clip-sentinel\u2063\u2063";

common::Result<std::pair<std::string, std::string>> copy_selection_blocking(shell::App& app) {
    auto delivery = try_text_delivery(app);
    auto clipboard = delivery ? delivery->desktop().clipboard : nullptr;
    if (!clipboard) return common::err("the clipboard is not available");
    std::string saved = clipboard->read_text().value_or(std::string());
    wait_for_modifiers(*delivery, "the copy keystroke");
    (void)clipboard->write_text(kClipSentinel);
    {
        SyntheticInput counted(*delivery);
        if (auto sim = lock_keyboard_simulator(app))
            if (auto failed = send_copy_chord(*delivery, sim->sim()))
                common::log::warn(kLogTarget, "Selection copy: copy keystroke failed: {}", *failed);
    }
    return std::pair{std::move(saved), poll_for_copy(*delivery, *clipboard)};
}

void restore_saved_clipboard(shell::App& app, std::string_view text) {
    auto delivery = try_text_delivery(app);
    if (auto clipboard = delivery ? delivery->desktop().clipboard : nullptr) (void)clipboard->write_text(text);
}

common::Result<std::optional<CopiedSelection>> copy_selection(shell::App& app) {
    auto self = app.shared_from_this();
    common::Result<std::pair<std::string, std::string>> copied = common::err("");
    try {
        copied = common::blocking_pool().spawn([self] { return copy_selection_blocking(*self); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("copy task failed: {}", e.what()));
    }
    if (!copied) return common::err(fmt::format("copy task failed: {}", copied.error()));
    auto& [saved, text] = *copied;
    if (usable(text)) {
        if (common::log::enabled(common::log::Level::Info, kLogTarget))
            common::log::info(kLogTarget, "copy_selection: captured {} chars", common::char_count(text));
        return CopiedSelection{std::move(saved), std::move(text)};
    }
    const std::string_view reason = text == kClipSentinel
                                        ? "sentinel SURVIVED — synthetic Ctrl+C never landed (app in menu/keytip mode?)"
                                        : "copy landed but selection was empty";
    common::log::info(kLogTarget, "copy_selection: no usable selection ({})", reason);
    // The flow ends here without typing: the user learns that the selection was not read.
    if (text == kClipSentinel) show_overlay_hint(app, "selectionNotCopied", std::nullopt, kNotCopiedHintMs);
    try {
        common::blocking_pool().spawn([self, saved] { restore_saved_clipboard(*self, saved); }).get();
    } catch (...) {
        // The answer stays "nothing usable" whatever became of the restore.
    }
    return std::nullopt;
}

} // namespace corvane
