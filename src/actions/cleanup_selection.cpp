#include "actions/cleanup_selection.h"

#include "actions/selection_check.h"
#include "actions/selection_copy.h"
#include "delivery/clipboard.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "cleanup/cleanup.h"
#include "llm_client/post_process.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "windows/overlay.h"

#include <fmt/core.h>

namespace corvane {
namespace {
// Long enough to read, and to go back to the window and paste.
constexpr std::uint64_t kNotTakenHintMs = 4000;

// Clears the flag whichever way the flow ends.
struct InFlight {
    ~InFlight() { CLEANUP_IN_FLIGHT.store(false); }
};
} // namespace

std::atomic<bool> CLEANUP_IN_FLIGHT{false};

void start_cleanup_selection(shell::App& app) {
    common::log::info(kLogTarget, "Clean-up-selection hotkey fired");
    if (CLEANUP_IN_FLIGHT.exchange(true)) {
        if (cancel_selection_check(SelectionCheckKind::Cleanup))
            common::log::info(kLogTarget, "Clean-up-selection pressed again: cancelling the running clean-up");
        else
            common::log::info(kLogTarget, "Clean-up-selection re-fire ignored (a clean-up is still running)");
        return;
    }
    common::task_pool().post([self = app.shared_from_this()] {
        InFlight clears;
        if (auto r = run_cleanup_selection(*self); !r) common::log::warn(kLogTarget, "Cleanup selection failed: {}", r.error());
    });
}

common::Status run_cleanup_selection(shell::App& app) {
    SelectionCheck check(app, SelectionCheckKind::Cleanup);
    auto copied = copy_selection(app);
    if (!copied) return std::unexpected(copied.error());
    if (!*copied) return {};
    const auto settings = get_settings();
    // The post-processing step gets the selection first; the offline cleanup runs when it yields
    // nothing (always, in this build).
    std::string cleaned;
    if (!check.cancelled()) {
        auto processed = post_process_transcription(settings, (*copied)->selected);
        cleaned = processed ? std::move(*processed) : cleanup::cleanup_text(settings, (*copied)->selected, {}, check.token());
    }
    // A cancelled clean-up pastes nothing; the clipboard still comes back.
    if (check.cancelled()) {
        common::log::info(kLogTarget, "Clean-up selection cancelled");
        cleaned = (*copied)->selected;
    }
    auto self = app.shared_from_this();
    try {
        common::blocking_pool()
            .spawn([self, cleaned, selection = **copied] {
                paste_cleaned_selection(*self, cleaned, selection.selected, selection.saved);
            })
            .get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("cleanup paste task failed: {}", e.what()));
    }
    return {};
}

void paste_cleaned_selection(shell::App& app, std::string_view cleaned, std::string_view selected,
                             const std::optional<std::string>& saved) {
    if (cleaned != selected && !common::trim_ws(cleaned).empty()) {
        if (auto r = paste_over_selection(cleaned, app); !r) {
            common::log::warn(kLogTarget, "Cleanup hotkey: paste failed: {}", r.error());
            if (paste_not_taken(r.error())) {
                show_overlay_hint(app, "pasteNotTaken", std::nullopt, kNotTakenHintMs, true);
                return;
            }
        }
    } else {
        common::log::debug(kLogTarget, "Cleanup hotkey: text already clean — nothing to paste");
    }
    restore_saved_clipboard(app, saved);
}

} // namespace corvane
