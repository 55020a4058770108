#include "managers/transcription/stream_audio_tap.h"

#include <gtest/gtest.h>

namespace {

using corvane::StreamAudioTap;
using corvane::StreamCommand;

TEST(StreamAudioTap, ForwardsCopiesOnlyWhileOpen) {
    StreamAudioTap tap;
    std::vector<float> chunk{0.1f, 0.2f};
    tap.push_audio(chunk, true); // closed: dropped
    auto [tx, rx] = common::channel<StreamCommand>();
    tap.open(std::move(tx));
    EXPECT_TRUE(tap.is_active());
    corvane::forward_stream_audio(tap, chunk, false);
    chunk[0] = 9.0f;
    auto sender = tap.take_sender();
    EXPECT_FALSE(tap.is_active());
    EXPECT_FALSE(tap.has_sender());
    ASSERT_TRUE(sender.has_value());
    tap.push_audio(chunk, true); // taken: dropped
    sender.reset();
    auto first = rx.recv();
    ASSERT_TRUE(first.has_value());
    const auto& a = std::get<StreamCommand::AudioChunk>(first->value);
    EXPECT_EQ(a.samples, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_FALSE(a.voiced);
    EXPECT_FALSE(rx.recv().has_value()); // every sender gone: the channel closed
}

TEST(StreamAudioTap, ASendToAnEndedWorkerIsDropped) {
    StreamAudioTap tap;
    {
        auto [tx, rx] = common::channel<StreamCommand>();
        tap.open(std::move(tx));
    }
    std::vector<float> chunk{0.5f};
    tap.push_audio(chunk, true);
    tap.clear();
    EXPECT_FALSE(tap.take_sender().has_value());
}

} // namespace
