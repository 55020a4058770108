#include "managers/transcription/stream_audio_tap.h"

namespace corvane {

void StreamAudioTap::push_audio(std::span<const float> samples, bool voiced) {
    if (!active_.load()) return;
    std::lock_guard l(mu_);
    if (!sender_) return;
    sender_->send(StreamCommand{StreamCommand::AudioChunk{std::vector<float>(samples.begin(), samples.end()), voiced}});
}

void StreamAudioTap::open(common::Sender<StreamCommand> sender) {
    {
        std::lock_guard l(mu_);
        sender_ = std::move(sender);
    }
    active_.store(true);
}

std::optional<common::Sender<StreamCommand>> StreamAudioTap::take_sender() {
    active_.store(false);
    std::lock_guard l(mu_);
    auto out = std::move(sender_);
    sender_.reset();
    return out;
}

void StreamAudioTap::clear() {
    active_.store(false);
    std::lock_guard l(mu_);
    sender_.reset();
}

bool StreamAudioTap::has_sender() const {
    std::lock_guard l(mu_);
    return sender_.has_value();
}

} // namespace corvane
