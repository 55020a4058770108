#include "phrases/phrase_expansion.h"
#include "app/phrase_startup.h"
#include "windows/overlay.h"

#include "support/headless_app.h"

#include <gtest/gtest.h>

namespace {

corvane::shell::WindowConfig window(std::string label) {
    corvane::shell::WindowConfig c;
    c.label = std::move(label);
    return c;
}

TEST(PhraseInsertedEvent, ReachesOnlyTheRecordingOverlay) {
    test_support::HeadlessApp shell;
    for (const char* l : {"main", "recording_overlay"}) ASSERT_TRUE(shell.app().create_window(window(l)));
    auto index = corvane::PhraseIndex::build({{"sig", {"insert signature"}, "Regards,\n[Name]"}}, {4});
    corvane::SegmentWriterState state;
    const auto segments = corvane::expand_phrases("insert signature", index, false, false, state);
    corvane::OVERLAY_ENABLED = false;
    corvane::emit_phrase_inserted(shell.app(), segments, index);
    corvane::OVERLAY_ENABLED = true;
    corvane::emit_phrase_inserted(shell.app(), segments, index);
    corvane::OVERLAY_ENABLED = false;
    shell.settle();
    EXPECT_TRUE(shell.driver().events("main").empty());
    const auto overlay = shell.driver().events("recording_overlay");
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_EQ(overlay[0].event, "phrase-inserted");
    EXPECT_EQ(overlay[0].payload.dump(), R"({"label":".sig","fields":1})");
    EXPECT_NE(corvane::PHRASE_CARD_TIME.load(), 0);
}

} // namespace
