#include "actions/review_selection.h"

#include "actions/review_session.h"
#include "actions/selection_check.h"
#include "actions/selection_copy.h"
#include "delivery/clipboard.h"
#include "delivery/handed_back.h"
#include "delivery/text_delivery.h"
#include "common/json_out.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "proofreading/grammar.h"
#include "windows/overlay.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/window.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace corvane {
namespace {

constexpr std::uint64_t kNoIssuesHintMs = 1600;
constexpr std::uint64_t kAppliedHintMs = 2600;

std::optional<platform::WindowId> foreground_window(shell::App& app) {
    auto delivery = try_text_delivery(app);
    auto focus = delivery ? delivery->desktop().focus : nullptr;
    const auto window = focus ? focus->foreground_window() : 0;
    if (window == 0) return std::nullopt;
    return window;
}

common::Result<std::vector<TextSuggestion>> analyze_on_pool(std::string text, const CleanupOptions& options,
                                                            const common::CancellationToken& cancel) {
    try {
        return common::blocking_pool()
            .spawn([text = std::move(text), options, cancel] { return grammar::analyze(text, options, cancel); })
            .get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("analysis failed: {}", e.what()));
    }
}

bool card_window_visible(shell::App& app) {
    auto window = app.get_window(kReviewOverlayLabel);
    if (!window) return false;
    auto visible = window->is_visible();
    return visible && *visible;
}

// The blocking part of the endings without a card; whether the window did not take the fixed text.
bool paste_without_card(shell::App& app, const std::optional<std::string>& saved, const std::optional<std::string>& paste,
                        std::optional<platform::WindowId> source) {
    auto delivery = try_text_delivery(app);
    auto clipboard = delivery ? delivery->desktop().clipboard : nullptr;
    if (paste && !common::trim_ws(*paste).empty()) {
        if (!source || foreground_window(app) != source) {
            // The user moved on: pasting now would change another application.
            if (clipboard) (void)clipboard->write_text(*paste);
            common::log::warn(kLogTarget,
                              "Review instant-apply: the source window is no longer in front \u2014 result left on "
                              "clipboard for manual paste");
            return false;
        }
        if (auto r = paste_over_selection(*paste, app); !r) {
            common::log::warn(kLogTarget, "Review instant-apply: paste failed: {}", r.error());
            if (paste_not_taken(r.error())) return true; // the fixed text stays on the clipboard
        }
    }
    if (delivery && saved) give_clipboard_back(*delivery, *saved);
    return false;
}

// The card ending: the pending record, then the card.
common::Status open_card(shell::App& app, std::optional<platform::WindowId> source, CopiedSelection copied, bool ai) {
    if (auto state = app.try_state<ReviewSessionState>())
        state->replace(ReviewSession{source, std::move(copied.saved), std::nullopt});
    return show_review_overlay(app, copied.selected, ai);
}

} // namespace

std::pair<std::string, std::size_t> apply_confident_fixes(std::string_view text, const std::vector<TextSuggestion>& suggestions) {
    std::u32string chars = common::to_u32(text);
    std::vector<const TextSuggestion*> selected;
    for (const auto& s : suggestions)
        if (s.confident) selected.push_back(&s);
    std::stable_sort(selected.begin(), selected.end(),
                     [](const TextSuggestion* a, const TextSuggestion* b) { return a->start > b->start; });
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::size_t count = 0;
    for (const auto* s : selected) {
        if (s->replacements.empty() || s->end > chars.size() || s->start > s->end || s->end > limit) continue;
        chars.replace(s->start, s->end - s->start, common::to_u32(s->replacements.front()));
        ++count;
        limit = s->start;
    }
    return {common::from_u32(chars), count};
}

bool finish_review_without_card(shell::App& app, std::optional<std::string> saved, std::optional<std::string> paste,
                                std::optional<platform::WindowId> source_window) {
    auto self = app.shared_from_this();
    try {
        return common::blocking_pool()
            .spawn([self, saved = std::move(saved), paste = std::move(paste), source_window] {
                return paste_without_card(*self, saved, paste, source_window);
            })
            .get();
    } catch (...) {
        // A failed job changes nothing for the flow: it clears its flag and shows its hint.
    }
    return false;
}

common::Status show_review_overlay(shell::App& app, std::string_view text, bool ai_available) {
    auto window = app.get_window(kReviewOverlayLabel);
    if (!window) return common::err("review overlay window missing");
    const auto place = place_review_card(app, *window);
    const double scale = place.monitor ? place.monitor->scale_factor : 1.0;
    common::log::info(kLogTarget, "show_review_overlay: cursor=({},{}) scale={} -> logical card at ({:.0f},{:.0f}); {} chars",
                      place.cursor.x * scale, place.cursor.y * scale, scale, place.at.x, place.at.y,
                      common::char_count(text));
    if (auto state = app.try_state<ReviewSessionState>())
        if (auto record = state->copy()) {
            record->payload = std::pair{std::string(text), ai_available};
            state->replace(std::move(*record));
        }
    (void)window->show();
    if (auto handle = window->native_handle()) {
        const bool in_front = force_foreground_window(app, *handle);
        common::log::info(kLogTarget, "show_review_overlay: force_foreground -> {}; window shown", in_front);
    }
    (void)window->set_focus();
    common::ojson payload;
    payload["ai_available"] = ai_available;
    payload["text"] = std::string(text);
    app.emit_to(kReviewOverlayLabel, "review-text", payload);
    return {};
}

common::Status run_review_selection(shell::App& app) {
    SelectionCheck check(app, SelectionCheckKind::Review);
    const auto source = foreground_window(app);
    auto copied = copy_selection(app);
    if (!copied) return std::unexpected(copied.error());
    if (!*copied) {
        REVIEW_IN_FLIGHT.store(false);
        return {};
    }
    const auto settings = get_settings();
    const bool ai_available = false; // no AI transforms in this edition
    auto suggestions = analyze_on_pool((*copied)->selected, CleanupOptions::from_settings(settings), check.token());
    if (check.cancelled()) {
        // Nothing is pasted and no card opens; the user's clipboard comes back.
        common::log::info(kLogTarget, "Review selection cancelled");
        finish_review_without_card(app, (*copied)->saved, std::nullopt, source);
        REVIEW_IN_FLIGHT.store(false);
        return {};
    }
    if (!suggestions) return open_card(app, source, std::move(**copied), ai_available);
    if (suggestions->empty()) {
        finish_review_without_card(app, (*copied)->saved, std::nullopt, source);
        REVIEW_IN_FLIGHT.store(false);
        show_overlay_hint(app, "reviewNoIssues", std::nullopt, kNoIssuesHintMs);
        return {};
    }
    const bool all_confident =
        std::all_of(suggestions->begin(), suggestions->end(), [](const TextSuggestion& s) { return s.confident; });
    if (!settings.review_instant_apply || !all_confident) return open_card(app, source, std::move(**copied), ai_available);
    auto [fixed, count] = apply_confident_fixes((*copied)->selected, *suggestions);
    const bool not_taken = finish_review_without_card(app, (*copied)->saved, std::move(fixed), source);
    REVIEW_IN_FLIGHT.store(false);
    // The fixes are applied only where the window took them.
    if (not_taken)
        show_overlay_hint(app, handed_back_hint(false, HandedBack::NotTaken), std::nullopt, kHandedBackHintMs, true);
    else show_overlay_hint(app, "reviewApplied", count, kAppliedHintMs);
    return {};
}

void start_review_selection(shell::App& app) {
    common::log::info(kLogTarget, "Review-selection hotkey fired");
    if (REVIEW_IN_FLIGHT.exchange(true)) {
        if (card_window_visible(app)) {
            common::log::info(kLogTarget, "Review overlay already open \u2014 raising it to the front");
            raise_review_overlay(app);
        } else if (cancel_selection_check(SelectionCheckKind::Review)) {
            common::log::info(kLogTarget, "Review-selection pressed again: cancelling the running review");
        } else {
            common::log::info(kLogTarget, "Review-selection re-fire ignored (open in flight; not raising a hidden card)");
        }
        return;
    }
    common::task_pool().post([self = app.shared_from_this()] {
        common::Status r = common::err("the review ended unexpectedly");
        try {
            r = run_review_selection(*self);
        } catch (const std::exception& e) {
            r = common::err(e.what());
        }
        if (r) return;
        common::log::warn(kLogTarget, "Review selection failed: {}", r.error());
        REVIEW_IN_FLIGHT.store(false);
    });
}

} // namespace corvane
