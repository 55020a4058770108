#include "delivery/live_typing.h"

#include "delivery/field_injector.h"
#include "delivery/text_delivery.h"
#include "delivery/uia.h"
#include "phrases/phrase_expansion.h"
#include "phrases/phrase_index.h"
#include "phrases/phrases.h"
#include "shell/app.h"

#include <mutex>

namespace corvane {
namespace {

class InjectorLiveTyping final : public LiveTyping {
public:
    explicit InjectorLiveTyping(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}

    void begin_stream(const AppSettings& settings) override {
        std::shared_ptr<const PhraseIndex> index;
        if (auto app = app_.lock()) {
            index = current_phrase_index(*app);
            // The dictation's text goes out while it is spoken: what was asked at an earlier
            // dictation's end is not this one's.
            if (auto delivery = try_text_delivery(*app)) field_nav::forget_whether_it_takes_text(*delivery);
        }
        std::lock_guard l(mu_);
        settings_ = settings;
        index_ = index ? index : std::make_shared<const PhraseIndex>();
    }

    void end_stream() override {
        std::lock_guard l(mu_);
        index_.reset();
    }

    Step step(FieldStream& stream, std::uint32_t flags) override {
        std::shared_ptr<const PhraseIndex> index;
        AppSettings settings;
        {
            std::lock_guard l(mu_);
            if (!index_) return {};
            index = index_;
            settings = settings_;
        }
        auto segments = commit_field_stream_text(stream.commit, stream.committed, *index, commit_flags(flags), settings);
        const bool produced = std::any_of(segments.begin(), segments.end(),
                                          [](const ExpansionSegment& s) { return !s.is_text() || !s.text.empty(); });
        if (!produced) return {};
        record_inserted_phrases(stream, segments);
        // The dictation's live text is for the window that has the focus when its first piece goes.
        if (stream.target_window == 0) stream.target_window = focused_window();
        return {true, [app = app_, segments = std::move(segments), target = stream.target_window](std::uint64_t char_delay_ms) {
                    auto locked = app.lock();
                    if (!locked) return;
                    if (auto injector = ensure_field_injector(*locked))
                        queue_stream_segments(*injector, segments, char_delay_ms, target);
                }};
    }

    void discard_queued() override {
        auto app = app_.lock();
        if (!app) return;
        if (auto injector = started_field_injector(*app)) discard_injector_queue(*injector);
    }

    std::string render_display(std::string_view text, bool layout, DictationPunctuation mode) override {
        static const PhraseIndex no_phrases;
        PunctuationContext fresh;
        return expand_phrases_to_text(text, no_phrases, layout, mode == DictationPunctuation::Spoken, fresh);
    }

private:
    platform::WindowId focused_window() {
        auto app = app_.lock();
        auto delivery = app ? try_text_delivery(*app) : nullptr;
        return delivery ? delivery->focused_window() : 0;
    }

    std::weak_ptr<shell::App> app_;
    std::mutex mu_;
    AppSettings settings_;                      // guarded by mu_: the stream's snapshot
    std::shared_ptr<const PhraseIndex> index_;  // guarded by mu_: none outside a stream
};

} // namespace

std::shared_ptr<LiveTyping> make_live_typing(std::weak_ptr<shell::App> app) {
    return std::make_shared<InjectorLiveTyping>(std::move(app));
}

} // namespace corvane
