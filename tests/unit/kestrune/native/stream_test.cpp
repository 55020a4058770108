// Live streams: their lifecycle, the model's stream mark, and what reaches the library.
#include "support/native_testbuild.h"

#include "kestrune/native/stream.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using kestrune::native::NativeErrorKind;
using kestrune::native::NativeModel;
using kestrune::native::NativeSession;
using kestrune::native::NativeStreamOptions;
using json = nlohmann::json;

struct Loaded {
    std::shared_ptr<NativeModel> model;
    std::unique_ptr<NativeSession> session;
};

Loaded open(const std::string& fixture) {
    Loaded l;
    auto m = NativeModel::load(test_support::native_fixture(fixture), 0, 0);
    if (!m) {
        ADD_FAILURE() << m.error().text();
        return l;
    }
    l.model = *m;
    auto s = NativeSession::create(l.model);
    if (!s) ADD_FAILURE() << s.error().text();
    else l.session = std::move(*s);
    return l;
}

const std::vector<float> kChunk(1600, 0.5f); // 100 ms

TEST(NativeStream, BeginFeedTextFinalize) {
    test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_TRUE(l.model->stream_active());
    EXPECT_TRUE(stream->owns_mark());

    // Before any audio every string of the text record is null.
    auto empty = stream->text();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, "");
    EXPECT_EQ(empty->committed, "");
    EXPECT_EQ(empty->tentative, "");

    struct Step {
        bool committed_changed, tentative_changed;
        std::string committed, tentative;
    };
    const Step steps[] = {
        {false, true, "", "hel"},
        {true, true, "Hello", " there"},
        {true, true, "Hello there.", " how are"},
    };
    uint32_t revision = 0;
    for (const auto& step : steps) {
        auto u = stream->feed(kChunk);
        ASSERT_TRUE(u) << u.error().text();
        EXPECT_EQ(u->committed_changed, step.committed_changed);
        EXPECT_EQ(u->tentative_changed, step.tentative_changed);
        EXPECT_GT(u->revision, revision);
        revision = u->revision;
        auto t = stream->text();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->committed, step.committed);
        EXPECT_EQ(t->tentative, step.tentative);
        EXPECT_EQ(t->first, step.committed + step.tentative);
    }
    auto last = stream->feed(kChunk); // the script's last entry again: nothing changes
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->text_changed());
    EXPECT_EQ(last->input_received, 400u);

    auto done = stream->finalize();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(l.model->stream_active());
    EXPECT_FALSE(stream->owns_mark());
    EXPECT_EQ(done->committed_audio, 400u);
    EXPECT_EQ(done->buffered, 0u);
    EXPECT_EQ(done->unread[0], 1); // the library marks the final update
    auto final_text = stream->text();
    ASSERT_TRUE(final_text);
    EXPECT_EQ(final_text->committed + final_text->tentative, "Hello there. How are you?");
}

TEST(NativeStream, ASecondBeginIsRefusedAndTheFirstStreamGoesOn) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    auto first = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(first);
    int64_t begins = c.call_count("transcribe_stream_begin");
    auto second = l.model->stream_begin(*l.session, {}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "model busy: a stream is already active on this model");
    EXPECT_EQ(c.call_count("transcribe_stream_begin"), begins);
    EXPECT_TRUE(first->feed(kChunk));
    EXPECT_TRUE(l.model->stream_active());
}

TEST(NativeStream, RunsAreRefusedWhileAStreamIsOpen) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    {
        auto stream = l.model->stream_begin(*l.session, {}, {});
        ASSERT_TRUE(stream);
        auto r = l.session->run(kChunk, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "model busy: a stream is active on this model; finish or drop it before run()");
        EXPECT_EQ(c.call_count("transcribe_run"), 0);
    } // dropped
    EXPECT_FALSE(l.model->stream_active());
    EXPECT_TRUE(l.session->run(kChunk, {}));

    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->finalize());
    auto after = l.session->run(kChunk, {});
    EXPECT_TRUE(after) << after.error().text();
}

TEST(NativeStream, ResetClearsTheMarkAndTheSessionStreamsAgain) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->feed(kChunk));
    std::move(*stream).reset();
    EXPECT_EQ(c.call_count("transcribe_stream_reset"), 1);
    EXPECT_FALSE(l.model->stream_active());
    auto again = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(again) << again.error().text();
    auto text = again->text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->committed + text->tentative, ""); // fresh state
}

TEST(NativeStream, AProbeStreamDroppedAtOnceLeavesRoomForTheRealOne) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    NativeStreamOptions probe;
    probe.extension = kestrune::native::ParakeetBufferedStreamExt{std::nullopt, 560, 240};
    ASSERT_TRUE(l.model->stream_begin(*l.session, {}, probe));
    EXPECT_EQ(json::parse(c.last_stream_params()),
              json::parse(R"({"partials_off":0,"step_ms":0,"ext":{"tag":"PKBS","left_context_ms":10000,
                  "chunk_ms":560,"lookahead_ms":240}})"));
    EXPECT_FALSE(l.model->stream_active());
    auto real = l.model->stream_begin(*l.session, {}, probe);
    EXPECT_TRUE(real) << real.error().text();
}

TEST(NativeStream, StreamOptionsAndEachExtensionReachTheLibrary) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    struct Case {
        NativeStreamOptions options;
        const char* expected;
    };
    std::vector<Case> cases(5);
    cases[0].options.option_flag = true;
    cases[0].options.option_word = 7;
    cases[0].expected = R"({"partials_off":1,"step_ms":7,"ext":null})";
    cases[1].options.extension = kestrune::native::ParakeetStreamExt{320};
    cases[1].expected = R"({"partials_off":0,"step_ms":0,"ext":{"tag":"PKST","chunk_ms":320}})";
    cases[2].options.extension = kestrune::native::ParakeetStreamExt{};
    cases[2].expected = R"({"partials_off":0,"step_ms":0,"ext":{"tag":"PKST","chunk_ms":480}})";
    cases[3].options.extension = kestrune::native::MoonshineStreamingStreamExt{640};
    cases[3].expected = R"({"partials_off":0,"step_ms":0,"ext":{"tag":"MSST","chunk_ms":640}})";
    cases[4].options.extension = kestrune::native::VoxtralRealtimeStreamExt{std::nullopt, 160};
    cases[4].expected = R"({"partials_off":0,"step_ms":0,"ext":{"tag":"VXRT","delay_ms":480,"chunk_ms":160}})";
    for (const auto& k : cases) {
        auto s = l.model->stream_begin(*l.session, {}, k.options);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(json::parse(c.last_stream_params()), json::parse(k.expected));
    }
    // The stream's run options are built as a run's.
    kestrune::native::NativeRunOptions run;
    run.language = "en";
    ASSERT_TRUE(l.model->stream_begin(*l.session, run, {}));
    EXPECT_EQ(json::parse(c.last_run_params())["language"], "en");
}

TEST(NativeStream, AnEmptyChunkStillReachesTheLibrary) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream);
    auto u = stream->feed({});
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->input_received, 0u);
    EXPECT_EQ(c.call_count("transcribe_stream_feed"), 1);
}

TEST(NativeStream, FailedFeedsAndAFailedFinalizeDoNotBlockTheModel) {
    test_support::use_native_testbuild();
    auto l = open("scripted_stream_failures");
    ASSERT_TRUE(l.session);
    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->feed(kChunk));
    auto failed = stream->feed(kChunk);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "backend error: stream feed: the script fails feed 1 (status 8)");
    EXPECT_TRUE(stream->feed(kChunk)); // the stream goes on
    auto done = stream->finalize();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, NativeErrorKind::Aborted);
    EXPECT_TRUE(done.error().message.starts_with("stream finalize: ")) << done.error().message;
    EXPECT_FALSE(l.model->stream_active());
    auto run = l.session->run(kChunk, {});
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->text, "after the stream");
}

TEST(NativeStream, AFailedBeginLeavesTheMarkClear) {
    test_support::use_native_testbuild();
    auto l = open("scripted_no_stream");
    ASSERT_TRUE(l.session);
    auto s = l.model->stream_begin(*l.session, {}, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(),
              "unsupported request: stream begin: model 'scripted-no-stream' does not stream (status 15)");
    EXPECT_FALSE(l.model->stream_active());
    EXPECT_TRUE(l.session->run(kChunk, {}));
}

TEST(NativeStream, TextAndUpdateRecordsOfAnotherSizeAreAnAbiError) {
    auto& c = test_support::use_native_testbuild();
    auto l = open("scripted_basic");
    ASSERT_TRUE(l.session);
    auto stream = l.model->stream_begin(*l.session, {}, {});
    ASSERT_TRUE(stream);
    c.misreport_record_size(TRANSCRIBE_TAG_STREAM_TEXT, 56);
    auto text = stream->text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, NativeErrorKind::AbiStructSizeMismatch);
    c.misreport_record_size(TRANSCRIBE_TAG_STREAM_UPDATE, 40);
    auto fed = stream->feed(kChunk);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().kind, NativeErrorKind::AbiStructSizeMismatch);
    EXPECT_EQ(c.call_count("transcribe_stream_feed"), 0);
    auto done = stream->finalize();
    ASSERT_FALSE(done);
    EXPECT_FALSE(l.model->stream_active()); // the mark is released all the same
}

} // namespace
