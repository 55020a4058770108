#pragma once
// The field injector: one thread, "corvane-field-injector", that delivers live text into the
// focused control in queue order: dictated words typed character by character, phrase texts
// pasted, field jumps and clears. A cancel makes everything queued before it stale through the
// generation counter (also a Type being typed at that moment); a flush answers once everything
// queued before it was delivered or dropped.
//
// Live text is for one window (its target): once the keyboard focus has left that window, nothing
// more of the dictation is typed or pasted anywhere, and the flush hands back the text that did
// not arrive.
#include "common/channel.h"
#include "common/result.h"
#include "text/segments.h"
#include "platform/desktop.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

struct InjectorReply; // one answer of a flush (success or an error text)

// How a dictation's live typing ended: the text that did not arrive because the keyboard focus left
// its window (empty when all of it arrived), in queue order, and whether any of its text arrived.
struct LiveTypingEnd {
    std::string undelivered;
    bool some_arrived = false;
};

struct InjectorMessage {
    struct Type {
        std::string text;
        std::uint64_t char_delay_ms = 0;
        std::uint64_t generation = 0;
        platform::WindowId target = 0; // 0: whichever window has the focus
    };
    struct Paste {
        std::shared_ptr<InjectorReply> reply; // may be null
        std::string text;
        std::uint64_t generation = 0;
        platform::WindowId target = 0;
    };
    struct JumpToField {
        FieldJumpDirection direction;
    };
    struct ClearRemainingFields {};
    struct Navigate {
        std::optional<std::uint64_t> generation; // none: never stale (hotkeys)
        std::variant<JumpToField, ClearRemainingFields> action;
    };
    std::variant<Type, Paste, Navigate> value;
};

// The handle: kept for the life of text delivery once made.
struct FieldInjector {
    common::Sender<InjectorMessage> sender;
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t current_generation() const { return generation->load(); }
};

// The injector, started on the first call; null when text delivery is not registered.
std::shared_ptr<FieldInjector> ensure_field_injector(shell::App& app);
// The injector when it has been started.
std::shared_ptr<FieldInjector> started_field_injector(shell::App& app);

// Queue with the current generation; empty texts are not queued, failed sends ignored. target: the
// window the text is for (0: whichever has the focus).
void queue_injector_type(const FieldInjector& injector, std::string text, std::uint64_t char_delay_ms,
                         platform::WindowId target = 0);
void queue_injector_paste(const FieldInjector& injector, std::string text, platform::WindowId target = 0);
void queue_injector_field_jump(const FieldInjector& injector, FieldJumpDirection direction);
// The field hotkeys: never stale.
void queue_injector_hotkey_jump(const FieldInjector& injector, FieldJumpDirection direction);
void queue_injector_hotkey_clear(const FieldInjector& injector);
// Queues the segments of live text for the target window in order: dictated text typed with the
// delay, the text of an inserted phrase pasted, each field jump on its own.
void queue_stream_segments(const FieldInjector& injector, const std::vector<ExpansionSegment>& segments,
                           std::uint64_t char_delay_ms, platform::WindowId target);
// Makes everything queued so far stale.
void discard_injector_queue(const FieldInjector& injector);

// Waits (at most 15 s on the delivery clock) until everything queued before it was delivered; how
// the dictation's live typing ended. Ends it: text queued after it starts afresh. "field
// injector stopped" when the thread has ended; "timed out waiting for live typing to finish" when
// no answer came.
common::Result<LiveTypingEnd> flush_field_injector(shell::App& app, const FieldInjector& injector);

} // namespace corvane
