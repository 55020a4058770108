#pragma once
// The field injector: one thread, "corvane-field-injector", that delivers live text into the
// focused control in queue order: dictated words typed character by character (pasted while an
// input method would turn typed keys into other text), phrase texts pasted, field jumps and
// clears. In a terminal a line break goes as a space (TextDelivery::text_for). A cancel makes everything queued before it stale through the
// generation counter (also a Type being typed at that moment); a flush answers once everything
// queued before it was delivered or dropped.
//
// Live text is for one window (its target): once the keyboard focus has left that window, or its
// keys could not be sent, nothing more of the dictation is typed or pasted anywhere, and the flush
// hands back the text that did not arrive. Each queued text is a piece that says how much of it has
// arrived; the flush holds the pieces of its dictation, so that it can hand back what did not
// arrive also when the injector does not answer.
#include "common/channel.h"
#include "common/result.h"
#include "text/segments.h"
#include "platform/desktop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

namespace shell {
class App;
}

struct InjectorReply; // the injector's answer to a flush

// How a dictation's live typing ended: the text that did not arrive in its window (empty when all
// of it arrived), in queue order, whether any of its text arrived, and why the rest did not.
struct LiveTypingEnd {
    enum class Stop {
        None,      // all of it arrived
        FocusLeft, // the keyboard focus left its window, or the window is gone
        Failed,    // its keys could not be sent (or its paste failed)
        Cancelled, // the dictation was cancelled while its text was typed
        ReadOnly,  // its window's focused control takes no text (field_nav::dictation_takes_no_text)
        GaveUp,    // nothing more of it arrived for kLiveTypingStallLimit
    };
    std::string undelivered;
    bool some_arrived = false;
    Stop stop = Stop::None;
};

// One queued text of a dictation, the generation it was queued in, and how much of it has arrived
// (its first `arrived` bytes): marked by the injector as it goes, read by the flush.
struct InjectorPiece {
    InjectorPiece(std::string t, std::uint64_t g) : text(std::move(t)), generation(g) {}
    const std::string text;
    const std::uint64_t generation;
    std::atomic<std::size_t> arrived{0};
};

struct InjectorMessage {
    struct Type {
        std::shared_ptr<InjectorPiece> piece;
        std::uint64_t char_delay_ms = 0;
        std::uint64_t generation = 0;
        platform::WindowId target = 0; // 0: whichever window has the focus
    };
    struct Paste {
        std::shared_ptr<InjectorPiece> piece;
        std::uint64_t generation = 0;
        platform::WindowId target = 0;
    };
    // Answered once everything queued before it was delivered or dropped; ends the dictation's
    // live typing.
    struct Flush {
        std::shared_ptr<InjectorReply> reply;
    };
    struct JumpToField {
        FieldJumpDirection direction;
    };
    struct ClearRemainingFields {};
    struct Navigate {
        std::optional<std::uint64_t> generation; // none: never stale (hotkeys)
        std::variant<JumpToField, ClearRemainingFields> action;
    };
    std::variant<Type, Paste, Navigate, Flush> value;
};

// What the senders and the injector share besides the queue.
struct InjectorBook {
    // Held while a message is queued, so that the pieces are in queue order.
    std::mutex mu;
    // guarded by mu: queued since the last flush, of the current generation and the one before it
    // (a cancel's; for the flush of the dictation it cancelled)
    std::vector<std::shared_ptr<InjectorPiece>> unflushed;
    // Counted up by the injector at every step forward (a character typed, a paste or a jump done,
    // a message handled): how a flush tells a slow injector from a stuck one.
    std::atomic<std::uint64_t> steps{0};
};

// The handle: kept for the life of text delivery once made.
struct FieldInjector {
    common::Sender<InjectorMessage> sender;
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<InjectorBook> book = std::make_shared<InjectorBook>();
    std::uint64_t current_generation() const { return generation->load(); }
};

// A flush gives up once the injector has not moved for this long: longer than any one step waits
// for its window (a paste waits at most about 21 s for the window's fetch).
inline constexpr std::chrono::seconds kLiveTypingStallLimit{30};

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
// delay, the text of an inserted phrase pasted, each field jump on its own. In `generation` when
// given (the dictation's: stale at once if a cancel has come since), else in the current one.
void queue_stream_segments(const FieldInjector& injector, const std::vector<ExpansionSegment>& segments,
                           std::uint64_t char_delay_ms, platform::WindowId target,
                           std::optional<std::uint64_t> generation = std::nullopt);
// Makes everything queued so far stale. What was queued and not flushed yet is forgotten, except
// by a flush for the generation just ended (see flush_field_injector's `since`).
void discard_injector_queue(const FieldInjector& injector);

// Told, while a flush waits, how many characters (Unicode scalar values) of the dictation are
// still to arrive.
using StillTyping = std::function<void(std::size_t chars_left)>;

// Waits on the delivery clock until everything queued before it was delivered, for as long as the
// injector moves: once it has not for kLiveTypingStallLimit, the flush gives up, makes the queue
// stale (nothing more of the dictation is typed) and hands back what did not arrive. How the
// dictation's live typing ended; ends it: text queued after it starts afresh. `still_typing` is
// called once the answer has not come within a second, then every two seconds while it has not.
// `since`: the generation the dictation's text was queued in (current_generation() before it was
// queued); a cancel since then, also one that came before the flush, makes the flush hand back
// what did not arrive as cancelled. Without it, the current generation's. "field injector
// stopped" when the thread has ended.
common::Result<LiveTypingEnd> flush_field_injector(shell::App& app, const FieldInjector& injector,
                                                   const StillTyping& still_typing = {},
                                                   std::optional<std::uint64_t> since = std::nullopt);

} // namespace corvane
