// The recording overlay and the review card on the headless desktop: geometry, window properties,
// show and hide with their generation rules, hints, and the timers on a fake clock.
#include "actions/dictation_events.h"
#include "phrases/phrase_expansion.h"
#include "windows/overlay.h"
#include "shell/app.h"
#include "support/dictation_rig.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;

Monitor monitor(double x, double y, double w, double h, double scale = 1, bool primary = false) {
    return Monitor{"m", {x, y}, {w, h}, {x, y}, {w, h}, scale, primary};
}

TEST(overlay_geometry, SizesByState) {
    EXPECT_EQ(overlay_size_for("error"), (LogicalSize{368, 196}));
    EXPECT_EQ(overlay_size_for("streaming"), (LogicalSize{368, 160}));
    for (const char* s : {"recording", "transcribing", "processing", "hint", "Error", ""})
        EXPECT_EQ(overlay_size_for(s), (LogicalSize{368, 104})) << s;
}

TEST(overlay_geometry, PositionOnTheMonitor) {
    struct Row {
        const char* name;
        Monitor m;
        OverlayPosition where;
        LogicalPosition at;
    };
    // Monitors come in logical pixels: a 2880 x 1620 screen at scale 1.5 is 1920 x 1080.
    const Row rows[] = {
        {"bottom", monitor(0, 0, 1920, 1080), OverlayPosition::Bottom, {824, 984}},
        {"top", monitor(0, 0, 1920, 1080), OverlayPosition::Top, {824, 0}},
        {"scaled", monitor(0, 0, 1920, 1080, 1.5), OverlayPosition::Bottom, {824, 984}},
        {"left of the primary", monitor(-1920, 0, 1920, 1080), OverlayPosition::Bottom, {-1096, 984}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(overlay_position_on(row.m, {272, 68}, row.where), row.at) << row.name;
}

TEST(overlay_geometry, MonitorUnderThePointer) {
    const std::vector<Monitor> two{monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 1280, 1024)};
    EXPECT_EQ(monitor_at(two, LogicalPosition{2000, 10})->position.x, 1920);
    EXPECT_EQ(monitor_at(two, LogicalPosition{1920, 1023})->position.x, 1920) << "left and top edges belong to it";
    EXPECT_EQ(monitor_at(two, LogicalPosition{5000, 5000})->position.x, 0) << "outside every monitor: the primary";
    EXPECT_EQ(monitor_at(two, std::nullopt)->position.x, 0) << "no pointer: the primary";
    const std::vector<Monitor> none_primary{monitor(100, 0, 800, 600), monitor(900, 0, 800, 600)};
    EXPECT_EQ(monitor_at(none_primary, std::nullopt)->position.x, 100);
    EXPECT_FALSE(monitor_at({}, LogicalPosition{1, 1}));
}

TEST(overlay_geometry, ReviewCardPlacement) {
    struct Row {
        const char* name;
        std::optional<Monitor> m;
        LogicalPosition cursor;
        LogicalPosition at;
    };
    const Row rows[] = {
        {"flips left near the right edge", monitor(0, 0, 1920, 1080), {1700, 500}, {1268, 512}},
        {"top-left corner", monitor(0, 0, 1920, 1080), {5, 5}, {17, 17}},
        {"fits neither above nor below", monitor(0, 0, 1920, 600), {300, 300}, {312, 0}},
        {"monitor narrower than the card", monitor(50, 0, 400, 1080), {100, 100}, {50, 112}},
        {"no monitor", std::nullopt, {0, 0}, {0, 0}},
        {"second monitor", monitor(1920, 0, 1280, 1024), {3100, 1000}, {2668, 648}},
    };
    for (const auto& row : rows) EXPECT_EQ(review_card_position(row.m, row.cursor), row.at) << row.name;
}

// ---- windows ----------------------------------------------------------------------------------------

struct overlay_windows : ::testing::Test {
    test_support::DictationRig rig;
    shell::HeadlessDriver::WindowState overlay() { return *rig.driver().window(kRecordingOverlayLabel); }
    std::size_t events_named(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : rig.overlay_events()) n += e == name;
        return n;
    }
    // Moves the fake time on; timers that are due wake.
    void advance(std::chrono::milliseconds d) { rig.timers->advance(d); }
    void wait_timers(int n) { ASSERT_TRUE(test_support::wait_for_sleepers(*rig.timers, n)); }
    // After timers that do nothing visible: until only `left` are still asleep, then the main thread.
    void wait_asleep(int left) {
        ASSERT_TRUE(test_support::wait_until([&] { return rig.timers->sleepers() == left; }));
        rig.host->settle();
    }
    bool wait_hidden() {
        return test_support::wait_until([&] {
            rig.host->settle();
            return !overlay().visible;
        });
    }
    bool wait_events(std::string_view name, std::size_t n) {
        return test_support::wait_until([&] { return events_named(name) == n; });
    }
};

TEST_F(overlay_windows, CreatedHiddenAndNeverFocusable) {
    const auto w = overlay();
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.config.inner_size, (LogicalSize{368, 104}));
    EXPECT_EQ(w.config.title, "Recording");
    EXPECT_FALSE(w.config.focusable);
    EXPECT_FALSE(w.config.focused);
    EXPECT_TRUE(w.config.always_on_top);
    EXPECT_TRUE(w.config.skip_taskbar);
    EXPECT_TRUE(w.config.transparent);
    EXPECT_FALSE(w.config.decorations);
    EXPECT_FALSE(w.config.resizable || w.config.closable || w.config.minimizable || w.config.maximizable);

    const auto card = *rig.driver().window(kReviewOverlayLabel);
    EXPECT_FALSE(card.visible);
    EXPECT_EQ(card.config.title, "Review");
    EXPECT_EQ(card.config.inner_size, (LogicalSize{420, 340}));
    EXPECT_TRUE(card.config.focusable);
    EXPECT_FALSE(card.config.always_on_top);
    EXPECT_TRUE(card.config.skip_taskbar && card.config.transparent && !card.config.decorations);
}

TEST(overlay_creation, NoMonitorNoRecordingOverlayButACard) {
    test_support::DictationRigOptions options;
    options.overlays = false;
    test_support::DictationRig rig(options);
    rig.driver().set_monitors({});
    create_recording_overlay(rig.app());
    create_review_overlay(rig.app());
    EXPECT_FALSE(rig.driver().window(kRecordingOverlayLabel));
    EXPECT_TRUE(rig.driver().window(kReviewOverlayLabel));
}

TEST_F(overlay_windows, ShowSizesPlacesAndKeepsTheFocusAway) {
    rig.driver().set_cursor_position({100, 100});
    const auto before = OVERLAY_SHOW_GENERATION.load();
    show_overlay(rig.app(), "streaming");
    rig.host->settle();
    const auto w = overlay();
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.focused);
    EXPECT_EQ(w.size, (LogicalSize{368, 160}));
    EXPECT_EQ(w.position, (LogicalPosition{776, 892}));
    EXPECT_GE(w.raises, 1) << "kept above the other windows";
    EXPECT_EQ(OVERLAY_SHOW_GENERATION.load(), before + 1);
    ASSERT_FALSE(w.events.empty());
    EXPECT_EQ(w.events.back().event, "show-overlay");
    EXPECT_EQ(w.events.back().payload, "streaming");

    rig.change_settings([](AppSettings& s) { s.overlay_position = OverlayPosition::Top; });
    reposition_recording_overlay(rig.app());
    rig.host->settle();
    EXPECT_EQ(overlay().position, (LogicalPosition{776, 0}));
    EXPECT_EQ(overlay().size, (LogicalSize{368, 160})) << "reposition keeps the size";
}

TEST_F(overlay_windows, StyleNoneShowsNothingButStillHides) {
    show_overlay(rig.app(), "recording");
    rig.host->settle();
    rig.change_settings([](AppSettings& s) { s.overlay_style = OverlayStyle::None; });
    const auto generation = OVERLAY_SHOW_GENERATION.load();
    const auto events = rig.overlay_events().size();
    show_overlay(rig.app(), "error");
    show_overlay_hint(rig.app(), "noField", std::nullopt, 1600);
    rig.host->settle();
    EXPECT_EQ(OVERLAY_SHOW_GENERATION.load(), generation);
    EXPECT_EQ(rig.overlay_events().size(), events);
    EXPECT_EQ(rig.timers->sleepers(), 0);
    hide_recording_overlay(rig.app());
    wait_timers(1);
    advance(300ms);
    EXPECT_TRUE(wait_hidden());
}

TEST_F(overlay_windows, AShowWithinTheHideDelayKeepsTheWindow) {
    show_overlay(rig.app(), "recording");
    hide_recording_overlay(rig.app());
    wait_timers(1);
    show_overlay(rig.app(), "recording");
    advance(300ms);
    wait_asleep(0);
    EXPECT_TRUE(overlay().visible);
    EXPECT_EQ(events_named("hide-overlay"), 1u);

    hide_recording_overlay(rig.app());
    wait_timers(1);
    advance(299ms);
    rig.host->settle();
    EXPECT_TRUE(overlay().visible);
    advance(1ms);
    EXPECT_TRUE(wait_hidden());
}

TEST_F(overlay_windows, ScheduledHideOnlyForTheShowItBelongsTo) {
    show_overlay(rig.app(), "error");
    const auto generation = OVERLAY_SHOW_GENERATION.load();
    schedule_overlay_hide(rig.app(), generation - 1, 100); // captured before this show: stale
    schedule_overlay_hide(rig.app(), generation, 8000);
    wait_timers(2);
    advance(100ms);
    wait_asleep(1);
    EXPECT_EQ(events_named("hide-overlay"), 0u);
    advance(7900ms);
    ASSERT_TRUE(wait_events("hide-overlay", 1));
    wait_timers(1);
    advance(300ms);
    EXPECT_TRUE(wait_hidden());
}

TEST_F(overlay_windows, HintShowsAndHidesAnIdleOverlay) {
    show_overlay_hint(rig.app(), "reviewNoIssues", std::nullopt, 1600);
    rig.host->settle();
    auto w = overlay();
    EXPECT_TRUE(w.visible);
    ASSERT_GE(w.events.size(), 2u);
    EXPECT_EQ(w.events[w.events.size() - 2].payload, "hint");
    EXPECT_EQ(w.events.back().event, "overlay-hint");
    EXPECT_EQ(w.events.back().payload.dump(), R"({"key":"reviewNoIssues","ms":1600})") << "no count key";
    show_overlay_hint(rig.app(), "reviewApplied", 3u, 2600);
    rig.host->settle();
    EXPECT_EQ(overlay().events.back().payload.dump(), R"({"key":"reviewApplied","count":3,"ms":2600})");
    wait_timers(2);
    advance(1600ms);
    wait_asleep(1);
    EXPECT_EQ(events_named("hide-overlay"), 0u) << "a newer hint keeps the window";
    advance(1000ms);
    ASSERT_TRUE(wait_events("hide-overlay", 1));
    wait_timers(1);
    advance(300ms);
    EXPECT_TRUE(wait_hidden());
}

TEST_F(overlay_windows, HintWhileRecordingOnlyTellsThePage) {
    show_overlay(rig.app(), "recording");
    rig.host->settle();
    const auto generation = OVERLAY_SHOW_GENERATION.load();
    show_overlay_hint(rig.app(), "noField", std::nullopt, 1600);
    rig.host->settle();
    EXPECT_EQ(OVERLAY_SHOW_GENERATION.load(), generation) << "not shown again";
    EXPECT_EQ(overlay().events.back().event, "overlay-hint");
    EXPECT_EQ(overlay().size, (LogicalSize{368, 104}));
    EXPECT_EQ(rig.timers->sleepers(), 0) << "no timer";
}

TEST_F(overlay_windows, AShowAfterAHintOutlivesTheHintTimer) {
    show_overlay_hint(rig.app(), "noField", std::nullopt, 1600);
    wait_timers(1);
    show_overlay(rig.app(), "recording");
    advance(1600ms);
    wait_asleep(0);
    EXPECT_TRUE(overlay().visible);
    EXPECT_EQ(events_named("hide-overlay"), 0u);
}

TEST_F(overlay_windows, DeliveryEndKeepsAFreshPhraseCard) {
    const auto now_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(rig.timers->system_now().time_since_epoch()).count();
    };
    show_overlay(rig.app(), "processing");
    PHRASE_CARD_TIME.store(now_ms() - 1500);
    hide_overlay_after_output(rig.app());
    EXPECT_EQ(PHRASE_CARD_TIME.load(), 0);
    wait_timers(1);
    advance(2499ms);
    rig.host->settle();
    EXPECT_EQ(events_named("hide-overlay"), 0u);
    advance(1ms);
    ASSERT_TRUE(wait_events("hide-overlay", 1));

    for (const std::int64_t age : {std::int64_t(4000), std::int64_t(-1)}) {
        const auto before = events_named("hide-overlay");
        PHRASE_CARD_TIME.store(age < 0 ? 0 : now_ms() - age);
        hide_overlay_after_output(rig.app());
        rig.host->settle();
        EXPECT_EQ(events_named("hide-overlay"), before + 1) << "hidden at once, card age " << age;
    }
}

TEST_F(overlay_windows, RecordingClearsThePhraseCardTime) {
    PHRASE_CARD_TIME.store(12345);
    show_overlay(rig.app(), "transcribing");
    EXPECT_EQ(PHRASE_CARD_TIME.load(), 12345);
    show_overlay(rig.app(), "recording");
    EXPECT_EQ(PHRASE_CARD_TIME.load(), 0);
}

} // namespace
