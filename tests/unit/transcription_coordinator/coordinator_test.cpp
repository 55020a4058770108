#include "transcription_coordinator/transcription_coordinator.h"

#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using corvane::CoordinatorCommand;
using corvane::CoordinatorStateMachine;
using Stage = CoordinatorStateMachine::Stage;
using namespace std::chrono_literals;
using common::log::Level;

constexpr const char* kT = "transcribe";
constexpr const char* kTP = "transcribe_with_post_process";

// A recorder and two transcribe actions: start begins recording (unless told otherwise), stop ends
// it; every call is logged as "start:<binding>:<hotkey>".
struct World {
    std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
    common::Clock::Instant origin = clock->now();
    std::mutex mu;
    std::vector<std::string> calls;
    std::condition_variable changed;
    bool recording = false;
    bool start_records = true;
    std::chrono::milliseconds start_takes{0};
    bool start_throws = false;

    struct Action final : corvane::actions::ShortcutAction {
        World* w;
        explicit Action(World* world) : w(world) {}
        void start(std::string_view b, std::string_view h) override {
            if (w->start_takes.count()) w->clock->advance(w->start_takes);
            std::lock_guard l(w->mu);
            w->calls.push_back(fmt::format("start:{}:{}", b, h));
            w->changed.notify_all();
            if (w->start_throws) throw std::runtime_error("boom");
            if (w->start_records) w->recording = true;
        }
        void stop(std::string_view b, std::string_view h) override {
            std::lock_guard l(w->mu);
            w->calls.push_back(fmt::format("stop:{}:{}", b, h));
            w->recording = false;
            w->changed.notify_all();
        }
    };

    corvane::CoordinatorEnv env() {
        auto action = std::make_shared<Action>(this);
        return {[action](std::string_view b) -> std::shared_ptr<corvane::actions::ShortcutAction> {
                    if (b == kT || b == kTP) return action;
                    return nullptr;
                },
                [this] {
                    std::lock_guard l(mu);
                    return recording;
                },
                clock};
    }
    // Moves the clock to `ms` after the origin unless it already passed it (a slow start).
    void at(int ms) {
        auto target = origin + std::chrono::milliseconds(ms);
        if (clock->now() < target) clock->advance(target - clock->now());
    }
    std::vector<std::string> snapshot() {
        std::lock_guard l(mu);
        return calls;
    }
    bool wait_calls(std::size_t n) {
        std::unique_lock l(mu);
        return changed.wait_for(l, 10s, [&] { return calls.size() >= n; });
    }
};

struct Step {
    int at_ms;
    CoordinatorCommand cmd;
};
Step P(int ms, const char* b, bool ptt = false, const char* hotkey = "ctrl+space") {
    return {ms, {CoordinatorCommand::Input{b, hotkey, true, ptt}}};
}
Step R(int ms, const char* b, bool ptt = true) { return {ms, {CoordinatorCommand::Input{b, "ctrl+space", false, ptt}}}; }
Step C(int ms, bool was_active) { return {ms, {CoordinatorCommand::Cancel{was_active}}}; }
Step F(int ms) { return {ms, {CoordinatorCommand::ProcessingFinished{}}}; }
Step D(int ms) { return {ms, {CoordinatorCommand::DeliveryStarted{}}}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
    Stage final_stage;
    bool start_records = true;
    int start_takes_ms = 0;
};

const std::string kStartT = "start:transcribe:ctrl+space";
const std::string kStopT = "stop:transcribe:ctrl+space";

TEST(CoordinatorStateMachine, TableOfStagesAndDebounce) {
    const Case cases[] = {
        {"two presses 10 ms apart start one dictation", {P(0, kT), P(10, kT)}, {kStartT}, Stage::Recording},
        {"29 ms after the last accepted press is debounced", {P(0, kT), P(29, kT)}, {kStartT}, Stage::Recording},
        {"exactly 30 ms passes", {P(0, kT), P(30, kT)}, {kStartT, kStopT}, Stage::Processing},
        {"a debounced press does not move the last press", {P(0, kT), P(20, kT), P(35, kT)}, {kStartT, kStopT},
         Stage::Processing},
        {"a press queued behind a slow start is not debounced", {P(0, kT), P(10, kT)}, {kStartT, kStopT},
         Stage::Processing, true, 150},
        {"the other binding's press is ignored while recording",
         {P(0, kT), P(100, kTP), P(200, kT)},
         {kStartT, kStopT},
         Stage::Processing},
        {"push-to-talk: second press nothing, other release nothing, own release stops",
         {P(0, kT, true), P(100, kT, true), R(200, kTP), R(300, kT)},
         {kStartT, kStopT},
         Stage::Processing},
        {"a release in Idle does nothing", {R(0, kT)}, {}, Stage::Idle},
        {"a toggle-mode release never stops", {P(0, kT), R(100, kT, false)}, {kStartT}, Stage::Recording},
        {"presses and releases while processing do nothing",
         {P(0, kT), P(100, kT), P(200, kT), P(300, kT, true), R(400, kT)},
         {kStartT, kStopT},
         Stage::Processing},
        {"a start that does not record stays idle and the next press starts again",
         {P(0, kT), P(100, kT)},
         {kStartT, kStartT},
         Stage::Idle,
         false},
        {"cancel while recording returns to idle", {P(0, kT), C(50, true), P(100, kT)}, {kStartT, kStartT},
         Stage::Recording},
        {"cancel while processing keeps processing until finished",
         {P(0, kT), P(100, kT), C(150, false), P(200, kT)},
         {kStartT, kStopT},
         Stage::Processing},
        {"processing finished returns to idle", {P(0, kT), P(100, kT), C(150, true), F(160), P(200, kT)},
         {kStartT, kStopT, kStartT},
         Stage::Recording},
        {"cancel in idle stays idle", {C(0, true), C(10, false)}, {}, Stage::Idle},
        {"a CLI toggle stops a push-to-talk recording of the same binding",
         {P(0, kT, true), P(100, kT, false, "CLI")},
         {kStartT, "stop:transcribe:CLI"},
         Stage::Processing},
        {"a CLI toggle in idle starts", {P(0, kTP, false, "CLI")}, {"start:transcribe_with_post_process:CLI"},
         Stage::Recording},
        // The text being delivered: presses and releases wait for the delivery's end, then act in order.
        {"a press while the text is delivered starts the next dictation once it is",
         {P(0, kT), P(100, kT), D(150), P(200, kT)},
         {kStartT, kStopT},
         Stage::Delivering},
        {"... and the next dictation starts when the delivery ends",
         {P(0, kT), P(100, kT), D(150), P(200, kT), F(300)},
         {kStartT, kStopT, kStartT},
         Stage::Recording},
        {"push-to-talk pressed and let go during the delivery: a dictation starts and stops after it",
         {P(0, kT, true), R(100, kT), D(150), P(200, kT, true), R(300, kT), F(400)},
         {kStartT, kStopT, kStartT, kStopT},
         Stage::Processing},
        {"push-to-talk pressed during the delivery and let go after it",
         {P(0, kT, true), R(100, kT), D(150), P(200, kT, true), F(300), R(400, kT)},
         {kStartT, kStopT, kStartT, kStopT},
         Stage::Processing},
        {"a bounce of the key during the delivery is debounced",
         {P(0, kT), P(100, kT), D(150), P(200, kT), P(210, kT), F(300)},
         {kStartT, kStopT, kStartT},
         Stage::Recording},
        {"a cancel during the delivery drops the press kept for after it: nothing starts",
         {P(0, kT), P(100, kT), D(150), P(200, kT), C(250, false), F(300)},
         {kStartT, kStopT},
         Stage::Idle},
        {"a press after that cancel, still during the delivery, starts once it is over",
         {P(0, kT), P(100, kT), D(150), P(200, kT), C(250, false), P(300, kT), F(400)},
         {kStartT, kStopT, kStartT},
         Stage::Recording},
        {"a press before the delivery, while transcribing, is still ignored",
         {P(0, kT), P(100, kT), P(200, kT), D(250), F(300)},
         {kStartT, kStopT},
         Stage::Idle},
    };
    for (const auto& c : cases) {
        World w;
        w.start_records = c.start_records;
        w.start_takes = std::chrono::milliseconds(c.start_takes_ms);
        CoordinatorStateMachine m(w.env());
        for (const auto& s : c.steps) {
            w.at(s.at_ms);
            if (std::holds_alternative<CoordinatorCommand::Cancel>(s.cmd.value)) w.recording = false;
            m.handle(s.cmd);
        }
        EXPECT_EQ(w.snapshot(), c.calls) << c.name;
        EXPECT_EQ(m.stage(), c.final_stage) << c.name;
    }
}

TEST(CoordinatorStateMachine, LogsDebouncedBusyAndIdleStarts) {
    test_support::LogCapture logs;
    World w;
    CoordinatorStateMachine m(w.env());
    for (auto s : {P(0, kT), P(5, kT), P(100, kTP)}) {
        w.at(s.at_ms);
        m.handle(s.cmd);
    }
    w.start_records = false;
    for (auto s : {P(200, kT), F(250), P(300, kT), R(400, kT)}) {
        w.at(s.at_ms);
        m.handle(s.cmd);
    }
    auto debug = logs.messages(Level::Debug, "corvane::transcription_coordinator");
    EXPECT_EQ(debug, (std::vector<std::string>{"Debounced press for 'transcribe'",
                                               "Ignoring press for 'transcribe_with_post_process': pipeline busy",
                                               "Start for 'transcribe' did not begin recording; staying idle"}));
}

TEST(CoordinatorStateMachine, APressDuringTheDeliveryIsLoggedAsKept) {
    test_support::LogCapture logs;
    World w;
    CoordinatorStateMachine m(w.env());
    for (auto s : {P(0, kT), P(100, kT), D(150), P(200, kTP)}) {
        w.at(s.at_ms);
        m.handle(s.cmd);
    }
    EXPECT_EQ(logs.messages(Level::Debug, "corvane::transcription_coordinator"),
              (std::vector<std::string>{
                  "Press for 'transcribe_with_post_process' while the text is delivered; handled once it is"}));
}

// The user is told when a press begins to wait for the delivery, and when no press waits any more
// (it acts, or a cancel drops it); a release alone that waits is no press.
TEST(CoordinatorStateMachine, APressKeptForTheDeliveryIsTold) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> told;
    };
    const Row rows[] = {
        {"kept, then acting", {P(0, kT), P(100, kT), D(150), P(200, kT), P(300, kT), F(400)}, {true, false}},
        {"kept, then dropped by a cancel", {P(0, kT), P(100, kT), D(150), P(200, kT), C(250, false), F(300)}, {true, false}},
        {"a release alone", {P(0, kT, true), R(100, kT), D(150), R(200, kT), F(300)}, {}},
        {"nothing kept", {P(0, kT), P(100, kT), D(150), C(200, false), F(300)}, {}},
    };
    for (const auto& row : rows) {
        World w;
        auto env = w.env();
        std::vector<bool> told;
        env.press_waiting = [&](bool waiting) { told.push_back(waiting); };
        CoordinatorStateMachine m(env);
        for (const auto& s : row.steps) {
            w.at(s.at_ms);
            m.handle(s.cmd);
        }
        EXPECT_EQ(told, row.told) << row.name;
    }
}

TEST(CoordinatorStateMachine, MissingActionWarnsAndLeavesTheStage) {
    test_support::LogCapture logs;
    World w;
    auto env = w.env();
    env.action_for = nullptr;
    CoordinatorStateMachine m(env);
    m.handle(P(0, kT).cmd);
    EXPECT_EQ(m.stage(), Stage::Idle);
    EXPECT_EQ(logs.messages(Level::Warn), (std::vector<std::string>{"No action in ACTION_MAP for 'transcribe'"}));
}

TEST(CoordinatorStateMachine, AFailingStartDoesNotStopTheCoordinator) {
    test_support::LogCapture logs;
    World w;
    w.start_throws = true;
    CoordinatorStateMachine m(w.env());
    m.handle(P(0, kT).cmd);
    EXPECT_EQ(m.stage(), Stage::Idle);
    w.start_throws = false;
    w.at(100);
    m.handle(P(100, kT).cmd);
    EXPECT_EQ(m.stage(), Stage::Recording);
    EXPECT_EQ(logs.messages(Level::Error).size(), 1u);
}

TEST(TranscriptionCoordinator, InputsReachTheThreadInOrder) {
    test_support::LogCapture logs;
    World w;
    auto coordinator = corvane::TranscriptionCoordinator::create(w.env());
    ASSERT_TRUE(coordinator.has_value());
    (*coordinator)->send_input(kT, "CLI", true, false);
    ASSERT_TRUE(w.wait_calls(1));
    w.clock->advance(100ms);
    (*coordinator)->send_input(kT, "CLI", true, false);
    ASSERT_TRUE(w.wait_calls(2));
    EXPECT_EQ(w.snapshot(), (std::vector<std::string>{"start:transcribe:CLI", "stop:transcribe:CLI"}));
    // The thread (detached) ends once its last sender is gone; it uses the world, and its last
    // record would land in the next test's capture: it is waited for.
    coordinator->reset();
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !logs.messages(Level::Debug, "corvane::transcription_coordinator").empty(); }));
}

TEST(TranscriptionCoordinator, EndsWhenEverySenderIsGone) {
    test_support::LogCapture logs;
    World w;
    auto [tx, rx] = common::channel<CoordinatorCommand>();
    std::thread t(corvane::run_coordinator_loop, std::move(rx), w.env());
    tx.reset();
    t.join();
    EXPECT_EQ(logs.messages(Level::Debug, "corvane::transcription_coordinator"),
              (std::vector<std::string>{"Transcription coordinator exited"}));
}

TEST(TranscriptionCoordinator, AfterAPanicEverySendWarnsThatTheChannelIsClosed) {
    test_support::LogCapture logs;
    World w;
    auto env = w.env();
    env.action_for = [](std::string_view) -> std::shared_ptr<corvane::actions::ShortcutAction> {
        throw std::runtime_error("table broken");
    };
    auto [tx, rx] = common::channel<CoordinatorCommand>();
    corvane::TranscriptionCoordinator coordinator(tx);
    std::thread t(corvane::run_coordinator_loop, std::move(rx), env);
    coordinator.send_input(kT, "ctrl+space", true, false);
    tx.reset();
    t.join();
    EXPECT_EQ(logs.messages(Level::Error), (std::vector<std::string>{"Transcription coordinator panicked: Any { .. }"}));
    coordinator.send_input(kT, "ctrl+space", true, false);
    coordinator.notify_processing_finished();
    EXPECT_EQ(logs.messages(Level::Warn, "corvane::transcription_coordinator"),
              (std::vector<std::string>{"Transcription coordinator channel closed",
                                        "Transcription coordinator channel closed"}));
}

TEST(TranscriptionCoordinator, NotifyFinishedWithoutACoordinatorDoesNothing) {
    test_support::LogCapture logs;
    corvane::notify_coordinator_finished(nullptr);
    EXPECT_TRUE(logs.records().empty());
}

} // namespace
