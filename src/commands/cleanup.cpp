#include "commands/cleanup.h"

#include "delivery/clipboard.h"
#include "delivery/text_delivery.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/redact.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "cleanup/cleanup.h"
#include "proofreading/grammar.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/window.h"

#include <fmt/core.h>

#include <exception>

namespace corvane::commands {
namespace {
constexpr int kRefocusChecks = 25;
constexpr auto kRefocusPause = std::chrono::milliseconds(20);

std::string failure_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "unknown failure";
}

// Runs fn on the blocking pool and waits; the failure's text when it threw.
template <class F>
auto on_blocking_pool(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    auto future = common::blocking_pool().spawn(std::move(fn));
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (...) {
        return std::unexpected(failure_text(std::current_exception()));
    }
}

std::string debug_window(std::optional<platform::WindowId> w) { return w ? fmt::format("Some({})", *w) : "None"; }

// The user's clipboard text back (after a paste, once its window has stopped reading it), when the
// program has a clipboard; a failure is ignored.
void give_back_clipboard(const std::shared_ptr<TextDelivery>& delivery, std::string_view value) {
    if (delivery) give_clipboard_back(*delivery, value);
}

constexpr std::string_view kOnTheClipboard = "The text is on the clipboard; paste it with Ctrl+V.";

// Leaves the text on the clipboard for a paste by hand; the error that says why it was not pasted.
common::Status leave_on_clipboard(const std::shared_ptr<TextDelivery>& delivery, std::string_view text, std::string why) {
    if (!delivery || !delivery->desktop().clipboard)
        return common::err(fmt::format("Could not paste: {}, and there is no clipboard to leave the text on.", why));
    if (auto w = delivery->desktop().clipboard->write_text(text); !w)
        return common::err(fmt::format("Could not paste: {}, and the clipboard did not take the text: {}", why, w.error()));
    return common::err(fmt::format("Could not paste: {}. {}", why, kOnTheClipboard));
}

// Stores the change, announces the stored preferences and answers them.
common::Result<CleanupPrefsView> store_and_announce(shell::App& app, const std::function<void(AppSettings&)>& change) {
    AppSettings stored;
    auto saved = save_settings([&](AppSettings& s) {
        change(s);
        stored = s;
    });
    if (!saved) return std::unexpected(saved.error());
    CleanupPrefsView view = cleanup_prefs_view(stored);
    app.emit("cleanup-prefs-changed", ipc::encode(view));
    return view;
}

bool valid_rule_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

} // namespace

CleanupPrefsView cleanup_prefs_view(const AppSettings& settings) {
    CleanupPrefsView view{settings.cleanup_writing_mode, {}};
    for (const auto& id : settings.cleanup_muted_rules) view.muted.push_back({id, rule_label(id)});
    return view;
}

// ---- review card ---------------------------------------------------------------------------------

void hide_review_overlay(shell::App& app) {
    if (auto window = app.get_window(kReviewOverlayLabel)) {
        (void)window->hide();
        app.emit("review-hide", nullptr);
    }
    REVIEW_IN_FLIGHT.store(false);
}

bool refocus_source_window(platform::Focus& focus, const common::Clock& clock, std::optional<platform::WindowId> source) {
    if (!source || *source == 0 || !focus.is_window(*source)) return false;
    (void)focus.force_foreground_window(*source);
    for (int check = 0; check < kRefocusChecks; ++check) {
        if (focus.foreground_window() == *source) return true;
        clock.sleep_for(kRefocusPause);
    }
    return false;
}

common::Status paste_review_result(std::string_view text, const std::optional<ReviewSession>& session, shell::App& app) {
    auto delivery = try_text_delivery(app);
    const std::optional<platform::WindowId> source = session ? session->source_window : std::nullopt;
    bool refocused = false;
    if (delivery && delivery->desktop().focus)
        refocused = refocus_source_window(*delivery->desktop().focus, *delivery->clock(), source);
    common::log::info(kLogTarget, "apply_review_result: refocused={} hwnd={}", refocused, debug_window(source));
    const auto give_clipboard_back = [&] {
        if (session && session->saved_clipboard) give_back_clipboard(delivery, *session->saved_clipboard);
    };
    if (common::trim_ws(text).empty()) {
        give_clipboard_back();
        return {};
    }
    if (!refocused) {
        common::log::warn(kLogTarget,
                          "apply_review_result: could not refocus source \u2014 result left on clipboard for manual paste");
        return leave_on_clipboard(delivery, text, "the window the text came from is gone or did not come to the front");
    }
    if (auto pasted = paste_over_selection(text, app); !pasted) {
        common::log::warn(kLogTarget, "apply_review_result: paste failed: {}", pasted.error());
        return leave_on_clipboard(delivery, text, pasted.error());
    }
    give_clipboard_back();
    return {};
}

common::Status apply_review_result(shell::App& app, std::string text, bool keep_open) {
    if (!keep_open) hide_review_overlay(app);
    auto state = app.try_state<ReviewSessionState>();
    std::optional<ReviewSession> session;
    if (state) session = keep_open ? state->copy() : state->take();
    auto self = app.shared_from_this();
    auto done =
        on_blocking_pool([self, text = std::move(text), session] { return paste_review_result(text, session, *self); });
    if (!done) return common::err(fmt::format("apply task failed: {}", done.error()));
    if (!*done) {
        // The text waits on the clipboard: closing the card keeps it, and the card tells the user.
        if (keep_open && state) state->keep_clipboard();
        raise_review_overlay(app);
        return *done;
    }
    if (keep_open) raise_review_overlay(app);
    return {};
}

common::Status copy_review_result(shell::App& app, std::string text) {
    auto delivery = try_text_delivery(app);
    if (!delivery || !delivery->desktop().clipboard) return common::err("there is no clipboard on this desktop");
    if (auto w = delivery->desktop().clipboard->write_text(text); !w) return w;
    if (auto state = app.try_state<ReviewSessionState>()) state->keep_clipboard();
    return {};
}

common::Status set_review_instant_apply(bool enabled) {
    return save_settings([enabled](AppSettings& s) { s.review_instant_apply = enabled; });
}

void cancel_review(shell::App& app) {
    hide_review_overlay(app);
    std::optional<ReviewSession> session;
    if (auto state = app.try_state<ReviewSessionState>()) session = state->take();
    if (session && session->saved_clipboard) give_back_clipboard(try_text_delivery(app), *session->saved_clipboard);
}

std::optional<std::pair<std::string, bool>> get_pending_review(shell::App& app) {
    auto state = app.try_state<ReviewSessionState>();
    if (!state) return std::nullopt;
    auto session = state->copy();
    if (!session) return std::nullopt;
    return session->payload;
}

// ---- analysis and preview ------------------------------------------------------------------------

common::Result<std::vector<TextSuggestion>> analyze_text(std::string text) {
    return analyze_text_with(std::move(text), grammar::proofreader());
}

common::Result<std::vector<TextSuggestion>> analyze_text_with(std::string text, grammar::Proofreader& proofreader) {
    const CleanupOptions options = CleanupOptions::from_settings(get_settings());
    auto answer = on_blocking_pool(
        [text = std::move(text), options, &proofreader] { return proofreader.analyze(text, options); });
    if (!answer) return common::err(fmt::format("analysis failed: {}", answer.error()));
    return std::move(*answer);
}

common::Result<std::string> preview_cleanup(std::string text) {
    common::log::info(kLogTarget, "preview_cleanup called ({} chars)", common::char_count(text));
    const AppSettings settings = get_settings();
    std::string cleaned = cleanup::cleanup_text(settings, text);
    common::log::info(kLogTarget, "preview_cleanup done ({} chars out)", common::char_count(cleaned));
    return cleaned;
}

// ---- preferences ---------------------------------------------------------------------------------

CleanupPrefsView get_cleanup_prefs() { return cleanup_prefs_view(get_settings()); }

common::Result<CleanupPrefsView> set_cleanup_writing_mode(shell::App& app, WritingMode mode) {
    return store_and_announce(app, [mode](AppSettings& s) { s.cleanup_writing_mode = mode; });
}

common::Result<CleanupPrefsView> mute_cleanup_rule(shell::App& app, std::string rule) {
    const std::string_view id = common::trim_ws(rule);
    if (!valid_rule_id(id)) return common::err("Invalid rule id");
    return store_and_announce(app, [id](AppSettings& s) {
        auto& muted = s.cleanup_muted_rules;
        if (std::find(muted.begin(), muted.end(), id) == muted.end()) muted.emplace_back(id);
    });
}

common::Result<CleanupPrefsView> unmute_cleanup_rule(shell::App& app, std::string rule) {
    return store_and_announce(app, [&rule](AppSettings& s) { std::erase(s.cleanup_muted_rules, rule); });
}

} // namespace corvane::commands
