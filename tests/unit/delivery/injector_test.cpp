// The field injector on the fake desktop: queue order, merging, cancels, flushes.
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "support/delivery_rig.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace corvane;
using test_support::DeliveryRig;

namespace {

// Holds the keyboard simulator so that the injector waits and the queue fills behind it.
struct HeldSimulator {
    explicit HeldSimulator(DeliveryRig& rig) : locked(*lock_keyboard_simulator(rig.app())) {}
    std::optional<KeyboardSimulatorState::Locked> locked;
    void release() { locked.reset(); }
};

} // namespace

TEST(injectorQueue, AdjacentTypesMergeAndAPasteSplitsThem) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    ASSERT_TRUE(injector);
    {
        HeldSimulator held(rig);
        queue_injector_type(*injector, "first ", 0);
        // The injector took "first " and waits for the simulator; the rest waits in the queue.
        ASSERT_TRUE(test_support::wait_until([&] { return rig.delivery().synthetic_inputs_in_flight() == 1; }));
        queue_injector_type(*injector, "one ", 0);
        queue_injector_type(*injector, "two ", 7); // merged: the first message's delay holds
        queue_injector_paste(*injector, "[P] ");
        queue_injector_type(*injector, "three", 0);
        queue_injector_type(*injector, "", 0);
        queue_injector_paste(*injector, "");
    }
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    EXPECT_EQ(rig.fake->typed(), (std::vector<std::string>{"first ", "one two ", "three"}));
    EXPECT_EQ(rig.fake->text(rig.editor), "first one two [P] three");
    EXPECT_EQ(rig.elapsed(), std::chrono::milliseconds(20)) << "one paste (its 20 ms delay); nothing typed with a delay";
    ASSERT_TRUE(rig.record());
    EXPECT_EQ(rig.record()->text, U"[P] three");
    EXPECT_EQ(ensure_field_injector(rig.app()), injector);
}

TEST(injectorQueue, ACancelMidWordTypesWhatWasTypedAndRecordsIt) {
    DeliveryRig rig;
    ASSERT_TRUE(paste_text("x [a] ", rig.app()));
    auto injector = ensure_field_injector(rig.app());
    int chars = 0;
    rig.fake->on_call([&] {
        if (++chars == 2) discard_injector_queue(*injector);
    });
    queue_injector_type(*injector, "Hello", 20);
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector)) << "the flush carries the new generation";
    EXPECT_EQ(rig.fake->text(rig.editor), "x [a] He");
    ASSERT_TRUE(rig.record());
    EXPECT_EQ(rig.record()->text, U"x [a] He");
    EXPECT_EQ(rig.fake->typed(), (std::vector<std::string>{"H", "e"}));
}

TEST(injectorQueue, AFlushAfterACancelDropsStaleWorkAndAnswersAtOnce) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    {
        HeldSimulator held(rig);
        queue_injector_type(*injector, "typing ", 0);
        ASSERT_TRUE(test_support::wait_until([&] { return rig.delivery().synthetic_inputs_in_flight() == 1; }));
        queue_injector_type(*injector, "stale", 0);
        queue_injector_paste(*injector, "stale paste");
        queue_injector_field_jump(*injector, FieldJumpDirection::next());
        queue_injector_hotkey_jump(*injector, FieldJumpDirection::next()); // never stale
        // The cancel comes while "typing " goes out.
        bool once = false;
        rig.fake->on_call([&] {
            if (!std::exchange(once, true)) discard_injector_queue(*injector);
        });
    }
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    // "typing " was being typed with a delay of 0 (one batch): it went out whole.
    EXPECT_EQ(rig.fake->text(rig.editor), "typing ");
    EXPECT_EQ(rig.hints, std::vector<std::string>{"noField"}) << "only the hotkey jump ran";
}

// A text the injector has taken but that still waits for the keyboard (held by another delivery)
// when the cancel comes is not typed once the keyboard is free.
TEST(injectorQueue, ACancelWhileTheTextWaitsForTheKeyboardTypesNoneOfIt) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    {
        HeldSimulator held(rig);
        queue_injector_type(*injector, "waiting", 0);
        ASSERT_TRUE(test_support::wait_until([&] { return rig.delivery().synthetic_inputs_in_flight() == 1; }));
        discard_injector_queue(*injector);
    }
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    EXPECT_EQ(rig.fake->text(rig.editor), "");
}

TEST(injectorQueue, AJumpRunsAfterTheTextQueuedBeforeIt) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(test_support::FakeDesktop::AutomationMode::Unsupported);
    auto injector = ensure_field_injector(rig.app());
    queue_injector_paste(*injector, "Dear [name], ");
    queue_injector_type(*injector, "regards", 1);
    queue_injector_hotkey_jump(*injector, FieldJumpDirection::previous());
    queue_injector_type(*injector, "Bob", 0);
    queue_injector_hotkey_clear(*injector);
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear Bob, regards");
}

// Keys that cannot be sent stop the dictation's live typing there: the rest (also what was queued
// after it) is handed back by the flush, and the next dictation types again.
TEST(injectorQueue, FailuresAreLoggedAndTheQueueGoesOn) {
    DeliveryRig rig;
    ASSERT_TRUE(paste_text("x [a] ", rig.app()));
    auto injector = ensure_field_injector(rig.app());
    rig.fake->fail_call(0, "refused");
    queue_injector_type(*injector, "lost", 0);
    queue_injector_type(*injector, "", 0);
    queue_injector_paste(*injector, " [P]");
    queue_injector_type(*injector, " too", 0);
    auto flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "lost [P] too");
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::Failed);
    EXPECT_EQ(rig.fake->text(rig.editor), "x [a] ");
    EXPECT_FALSE(rig.record()) << "a typing error ends the record";
    queue_injector_type(*injector, "after", 0);
    ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
    EXPECT_EQ(rig.fake->text(rig.editor), "x [a] after");
}

// A flush waits for as long as the injector moves, however long the text takes: 2,000 characters
// at 8 ms each type for 16 s. Meanwhile it says, now and then, how many characters are still to come.
TEST(injectorQueue, AFlushWaitsForALongTextWhileItIsTyped) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    std::string text;
    while (text.size() < 2000) text += "patient reports mild pain since monday ";
    text.resize(2000);
    std::mutex mu;
    std::vector<std::size_t> left; // guarded by mu
    auto told = [&] {
        std::lock_guard l(mu);
        return left.size();
    };
    // The 200th character (1.6 s in) waits until the flush has told once.
    int chars = 0;
    rig.fake->on_call([&] {
        if (++chars == 200) {
            ASSERT_TRUE(test_support::wait_until([&] { return told() > 0; }));
        }
    });
    queue_injector_type(*injector, text, 8);
    auto flushed = flush_field_injector(rig.app(), *injector, [&](std::size_t chars_left) {
        std::lock_guard l(mu);
        left.push_back(chars_left);
    });
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "");
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::None);
    EXPECT_EQ(rig.fake->text(rig.editor), text);
    EXPECT_GE(rig.elapsed(), std::chrono::seconds(16));
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), 1801u) << "the 200th character had gone out, and counts once its call is over";
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << testing::PrintToString(left);
}

// Text typed with a delay goes out one character per delay: the time a character's sending takes is
// part of its pause, and a character that took longer than the delay is followed by the next at once.
TEST(injectorQueue, TypingWithADelaySendsOneCharacterPerDelay) {
    using std::chrono::milliseconds;
    for (const auto sending : {milliseconds(5), milliseconds(12)}) {
        SCOPED_TRACE(testing::PrintToString(sending.count()) + " ms to send a character");
        DeliveryRig rig;
        auto injector = ensure_field_injector(rig.app());
        std::mutex mu;
        std::vector<common::Clock::Instant> sent; // guarded by mu
        rig.fake->on_call([&] {
            rig.clock->advance(sending);
            std::lock_guard l(mu);
            sent.push_back(rig.clock->now());
        });
        queue_injector_type(*injector, "abcd", 8);
        ASSERT_TRUE(flush_field_injector(rig.app(), *injector));
        EXPECT_EQ(rig.fake->text(rig.editor), "abcd");
        std::lock_guard l(mu);
        ASSERT_EQ(sent.size(), 4u);
        for (std::size_t i = 1; i < sent.size(); ++i)
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent[i] - sent[i - 1]), std::max(sending, milliseconds(8)))
                << "between characters " << i << " and " << i + 1;
    }
}

// A flush whose injector does not move (here it waits for the keyboard simulator) gives up after the
// stall limit: it hands back what was not typed, and nothing of it is typed afterwards. A flush of
// an injector whose thread is gone says so.
TEST(injectorQueue, FlushFailures) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    {
        HeldSimulator held(rig);
        queue_injector_type(*injector, "stuck", 0);
        ASSERT_TRUE(test_support::wait_until([&] { return rig.delivery().synthetic_inputs_in_flight() == 1; }));
        queue_injector_paste(*injector, " [P]");
        auto flushed = std::async(std::launch::async, [&] { return flush_field_injector(rig.app(), *injector); });
        ASSERT_TRUE(test_support::wait_until([&] { return rig.clock->waiters() == 1; }));
        rig.clock->advance(kLiveTypingStallLimit);
        auto r = flushed.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->undelivered, "stuck [P]");
        EXPECT_FALSE(r->some_arrived);
        EXPECT_EQ(r->stop, LiveTypingEnd::Stop::GaveUp);
    }
    auto after = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->undelivered, "");
    EXPECT_EQ(rig.fake->text(rig.editor), "") << "nothing of the dictation went out after the give-up";
    FieldInjector gone;
    {
        auto [tx, rx] = common::channel<InjectorMessage>();
        gone.sender = tx;
    }
    EXPECT_EQ(flush_field_injector(rig.app(), gone).error(), "field injector stopped");
}

// A cancel while a flush waits (the user cancels while the rest of a dictation is typed): the typing
// stops at the next character and the flush hands back the rest, cancelled.
TEST(injectorQueue, ACancelDuringAFlushHandsBackTheRest) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    int chars = 0;
    rig.fake->on_call([&] {
        if (++chars == 3) discard_injector_queue(*injector);
    });
    std::future<common::Result<LiveTypingEnd>> waiting;
    {
        // The flush is under way before the first character goes out.
        HeldSimulator held(rig);
        queue_injector_type(*injector, "Hello", 20);
        queue_injector_paste(*injector, " [P]");
        queue_injector_type(*injector, " world", 20);
        waiting = std::async(std::launch::async, [&] { return flush_field_injector(rig.app(), *injector); });
        // The injector waits for the keyboard (its other waits are over) while the flush waits.
        ASSERT_TRUE(test_support::wait_until(
            [&] { return rig.delivery().synthetic_inputs_in_flight() == 1 && rig.clock->waiters() == 1; }));
    }
    auto flushed = waiting.get();
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(rig.fake->text(rig.editor), "Hel");
    EXPECT_EQ(flushed->undelivered, "lo [P] world");
    EXPECT_TRUE(flushed->some_arrived);
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::Cancelled);
}

// A cancel that comes while the rest of a dictation is queued, before its flush (the end of a live
// dictation queues the rest, then waits for it): nothing of it is typed, also not what is queued
// after the cancel, and the flush for the dictation hands it all back, cancelled.
TEST(injectorQueue, ACancelBeforeTheFlushHandsBackTheRest) {
    DeliveryRig rig;
    auto injector = ensure_field_injector(rig.app());
    const auto dictation = injector->current_generation();
    {
        HeldSimulator held(rig);
        queue_stream_segments(*injector, {ExpansionSegment::text_segment("Hello"), ExpansionSegment::text_segment(" [P]", true)},
                              20, 0, dictation);
        discard_injector_queue(*injector);
        queue_stream_segments(*injector, {ExpansionSegment::text_segment(" world")}, 20, 0, dictation);
    }
    auto flushed = flush_field_injector(rig.app(), *injector, {}, dictation);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(rig.fake->text(rig.editor), "");
    EXPECT_EQ(flushed->undelivered, "Hello [P] world");
    EXPECT_FALSE(flushed->some_arrived);
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::Cancelled);
    // A dictation cancelled without a flush hands nothing to the next one's (held, so that the cancel
    // comes before the injector could type it).
    {
        HeldSimulator held(rig);
        queue_injector_type(*injector, "gone", 0);
        discard_injector_queue(*injector);
    }
    const auto next = injector->current_generation();
    queue_stream_segments(*injector, {ExpansionSegment::text_segment("next")}, 0, 0, next);
    flushed = flush_field_injector(rig.app(), *injector, {}, next);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(rig.fake->text(rig.editor), "next");
    EXPECT_EQ(flushed->undelivered, "");
}

// Live text is for one window: once the focus has left it, nothing more of the dictation goes
// anywhere, and the flush hands back what did not arrive, and whether any of it did. The next
// dictation types again.
TEST(injectorQueue, TextForAWindowThatLostTheFocusIsHandedBack) {
    DeliveryRig rig;
    rig.fake->set_automation_mode(test_support::FakeDesktop::AutomationMode::Unsupported);
    auto injector = ensure_field_injector(rig.app());
    queue_injector_type(*injector, "one ", 0, rig.editor);
    auto flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->undelivered, "");
    EXPECT_TRUE(flushed->some_arrived);
    EXPECT_EQ(rig.fake->text(rig.editor), "one ");

    // The user goes to another window after the first character of "two ".
    int calls = 0;
    rig.fake->on_call([&] {
        if (++calls == 1) rig.fake->focus(rig.other);
    });
    queue_injector_type(*injector, "two ", 1, rig.editor);
    queue_injector_paste(*injector, "[P] ", rig.editor);
    queue_injector_field_jump(*injector, FieldJumpDirection::next());
    queue_injector_type(*injector, "three", 0, rig.editor);
    flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "wo [P] three");
    EXPECT_TRUE(flushed->some_arrived) << "the t";
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::FocusLeft);
    EXPECT_EQ(rig.fake->text(rig.editor), "one t");
    EXPECT_EQ(rig.fake->text(rig.other), "");
    EXPECT_TRUE(rig.fake->key_log().empty()) << "no paste chord, no jump keys";
    EXPECT_TRUE(rig.hints.empty());

    rig.fake->on_call({});
    queue_injector_type(*injector, "next", 0, rig.other);
    flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->undelivered, "");
    EXPECT_EQ(rig.fake->text(rig.other), "next");

    // A dictation for a window that lost the focus before any of it was typed.
    queue_injector_type(*injector, "never", 0, rig.editor);
    queue_injector_paste(*injector, "[P]", rig.editor);
    flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->undelivered, "never[P]");
    EXPECT_FALSE(flushed->some_arrived);
    EXPECT_EQ(rig.fake->text(rig.editor), "one t");
}

// Live text into a terminal never runs a command: its line breaks go as spaces, typed a character
// at a time or at once. Live text whose typed keys an input method would convert goes as a paste
// and arrives whole.
TEST(injectorQueue, LiveTextGoesAsTheWindowTakesIt) {
    struct Row {
        const char* what;
        bool terminal, converting;
        std::uint64_t delay;
        const char* arrived;
    } rows[] = {
        {"into a terminal", true, false, 0, "ls -l echo done "},
        {"into a terminal, a character at a time", true, false, 3, "ls -l echo done "},
        {"elsewhere", false, false, 0, "ls -l\necho done\n"},
        {"while an input method converts", false, true, 0, "ls -l\necho done\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DeliveryRig rig;
        if (r.terminal) rig.fake->set_window_class(rig.editor, "xterm", "XTerm");
        rig.fake->convert_typing(r.converting);
        rig.fake->set_clipboard_text("previous");
        auto injector = ensure_field_injector(rig.app());
        queue_injector_type(*injector, "ls -l\n", r.delay, rig.editor);
        queue_injector_type(*injector, "echo done\n", r.delay, rig.editor);
        auto end = flush_field_injector(rig.app(), *injector);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->stop, LiveTypingEnd::Stop::None);
        EXPECT_EQ(rig.fake->text(rig.editor), r.arrived);
        if (r.terminal) {
            for (const auto& e : rig.fake->key_log()) EXPECT_NE(e.vk, platform::vk::Return);
        }
        EXPECT_EQ(rig.fake->clipboard_text(), "previous");
    }
}
