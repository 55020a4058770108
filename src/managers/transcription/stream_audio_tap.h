#pragma once
// The hand-over point between the recorder and the live-stream worker. The transcription manager
// creates one tap and shares it with the audio recording manager, whose recorder calls push_audio
// for every processed chunk (16 kHz mono float samples) of a recording. While a live stream runs the
// tap is active and holds the sending end of the worker's channel; otherwise chunks are dropped at
// once. Sending never blocks (the channel is unbounded).
#include "common/channel.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// The live-stream worker's messages.
struct StreamCommand {
    // A copy of one recorded chunk; voiced is the recorder's voice-activity flag for it (always true
    // when detection is off).
    struct AudioChunk {
        std::vector<float> samples;
        bool voiced = true;
    };
    // Finalize and answer with the final text, or none when the stream produced nothing usable.
    struct Finish {
        common::Sender<std::optional<std::string>> reply;
    };
    // End without an answer.
    struct Cancel {};

    std::variant<AudioChunk, Finish, Cancel> value;
};

class StreamAudioTap {
public:
    // The recorder's callback: when active and a sender is present, sends a copy of the chunk. A
    // send to a worker that has ended is dropped.
    void push_audio(std::span<const float> samples, bool voiced);

    // Installs a new sender (dropping one still held) and marks the tap active.
    void open(common::Sender<StreamCommand> sender);
    // Marks the tap inactive first, then takes the sender out, leaving none.
    std::optional<common::Sender<StreamCommand>> take_sender();
    // Marks the tap inactive and drops its sender.
    void clear();

    bool is_active() const { return active_.load(); }
    bool has_sender() const;

private:
    std::atomic<bool> active_{false};
    mutable std::mutex mu_;
    std::optional<common::Sender<StreamCommand>> sender_;
};

// The name the recorder side uses for the recorder callback.
inline void forward_stream_audio(StreamAudioTap& tap, std::span<const float> samples, bool voiced) {
    tap.push_audio(samples, voiced);
}

} // namespace corvane
