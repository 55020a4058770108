#pragma once
// What the live-stream worker hands to text delivery while a dictation streams: the live-typing
// step (which of the committed words may be typed now, with spoken punctuation, phrases and field
// jumps), the field injector that types them, and the spoken-punctuation rendering of the overlay
// text. Text delivery provides the real one; LiveTyping's defaults type nothing and render text
// unchanged.
#include "phrases/field_stream.h"
#include "settings/settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

class LiveTyping {
public:
    virtual ~LiveTyping() = default;

    // The expansion context of one stream (settings and phrase snapshot taken when it begins).
    virtual void begin_stream(const AppSettings& settings) { (void)settings; }
    virtual void end_stream() {}

    struct Step {
        // The step produced text or a field jump (the worker then records the step's time).
        bool produced = false;
        // Runs after the stream's lock is released: queues the segments on the field injector with
        // the stream's character delay.
        std::function<void(std::uint64_t char_delay_ms)> deliver;
    };
    // One live-typing step on the stream's committed text (called under the stream's lock);
    // extends the stream's typed text with what it hands on. flags: kFlagSettled and its siblings.
    virtual Step step(FieldStream& stream, std::uint32_t flags) {
        (void)stream;
        (void)flags;
        return {};
    }

    // Discards live typing still queued for this dictation (the injector's generation), when the
    // injector has been started.
    virtual void discard_queued() {}

    // Spoken punctuation and layout words applied to overlay text.
    virtual std::string render_display(std::string_view text, bool layout, DictationPunctuation mode) {
        (void)layout;
        (void)mode;
        return std::string(text);
    }
};

} // namespace corvane
