#include "actions/live_typing_finalize.h"

#include "actions/dictation_events.h"
#include "shell/app_clock.h"
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "delivery/text_delivery.h"
#include "common/log.h"
#include "common/unicode.h"
#include "phrases/field_stream.h"
#include "phrases/phrase_index.h"
#include "phrases/phrases.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/usage/usage_counter.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "windows/tray.h"

namespace corvane {
namespace {

// Queues what is left to type behind any live text still queued, and waits until it was typed,
// for as long as the typing goes on (the overlay says meanwhile how much is still to come); how
// the dictation's live typing ended. A cancel that comes while the rest is queued, before the
// wait, leaves the rest stale and handed back, as one during the wait does.
common::Result<LiveTypingEnd> type_rest(shell::App& app, const FinalCommit& commit, std::uint64_t char_delay_ms,
                                      platform::WindowId target, const LiveTypingStop& stop) {
    auto injector = ensure_field_injector(app);
    if (!injector) return common::err("field injector stopped");
    const auto generation = injector->current_generation();
    queue_stream_segments(*injector, commit.segments, char_delay_ms, target, generation);
    return flush_field_injector(
        app, *injector,
        [&app, &stop](std::size_t chars_left) {
            if (stop.shown) stop.shown();
            show_still_typing(app, chars_left);
        },
        generation);
}

// Why the rest of the dictation is on the clipboard, for the overlay.
HandedBack handed_back_of(LiveTypingEnd::Stop stop) {
    switch (stop) {
    case LiveTypingEnd::Stop::Cancelled: return HandedBack::Cancelled;
    case LiveTypingEnd::Stop::Failed:
    case LiveTypingEnd::Stop::GaveUp: return HandedBack::NotTyped;
    case LiveTypingEnd::Stop::ReadOnly: return HandedBack::ReadOnly;
    case LiveTypingEnd::Stop::None:
    case LiveTypingEnd::Stop::FocusLeft: break;
    }
    return HandedBack::WindowChanged;
}

} // namespace

LiveTypingFinish live_typing_finalize(shell::App& app, TranscriptionManager& transcription, const std::string& text,
                                      HistoryManager* history, const LiveTypingStop& stop) {
    const auto s = get_settings();
    // The raw final text of the stream is what live typing worked from; used once.
    const auto final_text = transcription.take_last_stream_text().value_or(text);
    auto delivery = try_text_delivery(app);
    const auto index = current_phrase_index(app);
    FinalCommit commit;
    std::uint64_t char_delay_ms = s.field_stream_char_delay_ms;
    platform::WindowId target = 0;
    transcription.with_field_stream([&](FieldStream& stream) {
        char_delay_ms = stream.char_delay_ms;
        target = stream.target_window;
        commit = finalize_field_stream(stream, final_text, *index, s);
    });
    if (target == 0 && stop.target) target = stop.target();
    if (delivery && delivery->env().phrase_inserted) delivery->env().phrase_inserted(commit.segments, *index);
    LiveTypingEnd end;
    if (auto typed = type_rest(app, commit, char_delay_ms, target, stop); !typed)
        common::log::error(kLogTarget, "Corvane field-streaming finalize inject failed: {}", typed.error());
    else end = std::move(*typed);
    if (stop.shown) stop.shown();
    if (end.stop == LiveTypingEnd::Stop::GaveUp)
        common::log::error(kLogTarget, "Corvane field-streaming finalize inject failed: {}", "timed out waiting for live typing to finish");
    if (!end.undelivered.empty() && delivery) {
        if (auto kept = leave_on_clipboard(*delivery, end.undelivered, handed_back_of(end.stop)); !kept) {
            common::log::error(kLogTarget, "Corvane field-streaming finalize inject failed: {}", kept.error());
            end.undelivered.clear();
        }
    }
    if (auto usage = app.try_state<UsageCounter>())
        usage->record(LocalDateTime::now(*app_clock(app)), common::count_words(text), commit.phrase_ids);
    LiveTypingFinish finish;
    if (history) {
        finish.row = keep_dictation(*history, stop.recording ? stop.recording() : std::string(), text, false, std::nullopt,
                                    std::nullopt);
        if (finish.row && !*finish.row) common::log::error(kLogTarget, "Failed to save history entry: {}", finish.row->error());
    }
    if (!end.undelivered.empty()) {
        finish.text = TextPlace::Clipboard;
        end_overlay_text_on_clipboard(app, end.some_arrived, handed_back_of(end.stop));
    } else {
        hide_overlay_after_output(app);
    }
    change_tray_icon(app, TrayIconState::Idle);
    return finish;
}

} // namespace corvane
