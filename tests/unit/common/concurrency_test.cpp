#include "common/cancel.h"
#include "common/channel.h"
#include "common/clock.h"
#include "common/thread_name.h"
#include "common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Channel, DetectsClosedSidesAndTimesOut) {
    auto [tx, rx] = common::channel<int>();
    int v = 0;
    EXPECT_EQ(rx.recv_for(1ms, v), common::RecvStatus::Timeout);
    auto tx2 = tx;
    tx.send(1);
    tx.reset();
    EXPECT_EQ(rx.recv_for(1ms, v), common::RecvStatus::Value);
    EXPECT_EQ(v, 1);
    tx2.send(2);
    tx2.reset(); // last sender gone: queued values still arrive, then disconnect
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv_for(1s, v), common::RecvStatus::Disconnected);

    auto [tx3, rx3] = common::channel<int>();
    rx3.close();
    EXPECT_FALSE(tx3.send(3));
    EXPECT_FALSE(tx3.is_connected());
}

TEST(Channel, BoundedSenderWakesWhenReceiverGoes) {
    auto [tx, rx] = common::channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));
    std::thread t([&rx] {
        std::this_thread::sleep_for(5ms);
        rx.close();
    });
    EXPECT_FALSE(tx.send(3)); // blocked on the full queue until the receiver closed
    t.join();
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = common::channel<int>();
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p)
        threads.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
        });
    tx.reset();
    long sum = 0;
    int n = 0;
    while (auto v = rx.recv()) {
        sum += *v;
        ++n;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(n, 4000);
    EXPECT_EQ(sum, 3999L * 4000 / 2);
}

TEST(Pools, RunTasksContainFailuresAndName) {
    common::TaskPool pool("test-pool", 2);
    auto f = pool.spawn([] { return common::current_thread_name(); });
    EXPECT_EQ(f.get().rfind("test-pool-", 0), 0u);
    auto bad = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(bad.get(), std::runtime_error);
    pool.post([] { throw 5; }); // contained by the worker's catch
    EXPECT_EQ(pool.spawn([] { return 7; }).get(), 7);

    common::BlockingPool blocking("test-block", 8, 20ms);
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 4; ++i)
        fs.push_back(blocking.spawn([&] {
            ++inside;
            while (!release) std::this_thread::sleep_for(1ms);
        }));
    while (inside < 4) std::this_thread::sleep_for(1ms); // all four blocked at once: it grew
    release = true;
    for (auto& f2 : fs) f2.get();
    while (blocking.live_threads() > 0) std::this_thread::sleep_for(5ms); // idle workers leave
}

TEST(ThreadName, OsNameIsCutFullNameKept) {
    std::thread([] {
        common::set_current_thread_name("corvane-typed-expander");
        EXPECT_EQ(common::current_thread_name(), "corvane-typed-expander");
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        EXPECT_STREQ(buf, "corvane-typed-e");
    }).join();
}

// A spawned thread has its name before its body runs, may own what cannot be copied, and a
// failure of its body is logged instead of ending the program.
TEST(ThreadName, SpawnedThreadIsNamedBeforeItsBodyAndContainsItsFailure) {
    auto owned = std::make_unique<int>(7);
    std::string os_name, full_name;
    int seen = 0;
    common::spawn_named("corvane-spawn-check", "test", [&, owned = std::move(owned)] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        os_name = buf;
        full_name = common::current_thread_name();
        seen = *owned;
        throw std::runtime_error("boom");
    }).join();
    EXPECT_EQ(os_name, "corvane-spawn-c");
    EXPECT_EQ(full_name, "corvane-spawn-check");
    EXPECT_EQ(seen, 7);

    auto detached_name = std::make_shared<std::promise<std::string>>();
    auto answer = detached_name->get_future();
    ASSERT_TRUE(common::spawn_detached("corvane-detached", "test", 1 << 20,
                                       [detached_name, owned = std::make_unique<int>(1)] {
                                           detached_name->set_value(common::current_thread_name());
                                           throw 5;
                                       }));
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "corvane-detached");
}

TEST(FakeClock, SleepersWakeWhenTimeAdvances) {
    common::FakeClock clock;
    auto start = clock.now();
    std::atomic<bool> woke{false};
    std::thread t([&] {
        clock.sleep_for(30ms);
        woke = true;
    });
    while (clock.sleepers() == 0) std::this_thread::sleep_for(1ms);
    clock.advance(29ms);
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    t.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.now() - start, 30ms);
}

TEST(Cancellation, SharedAndWaitable) {
    common::CancellationToken token;
    auto copy = token;
    EXPECT_FALSE(copy.wait_for(1ms));
    std::thread t([token] { token.cancel(); });
    EXPECT_TRUE(copy.wait_for(10s));
    t.join();
    EXPECT_TRUE(token.is_cancelled());
}

} // namespace
