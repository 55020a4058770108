// The allocator as the program sets it up: what threads free goes back to the system, the way the
// stop path's workers free a long dictation's buffers. Each case runs in a child process of its
// own, since the allocator's settings are the process's.
#include "common/free_memory.h"

#include "support/process_memory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1 << 20;

// One worker's run over a long dictation (40 MiB): a large block (which, freed, raises glibc's thresholds
// when they are left to move), then 24 blocks of 1 MiB, all freed at the end.
void a_long_run() {
    {
        auto large = std::make_unique<char[]>(16 * kMiB);
        std::memset(large.get(), 1, 16 * kMiB);
    }
    std::vector<std::unique_ptr<char[]>> working;
    for (int i = 0; i < 24; ++i) {
        working.push_back(std::make_unique<char[]>(kMiB));
        std::memset(working.back().get(), 1, kMiB);
    }
}

// Workers that live on, as a pool's do, run one long run each, one after the other, the way
// dictations land on whichever worker is free; the memory is released after each run as at a
// dictation's end. Reports on standard error how much more stays resident after the eighth run
// than after the first, and exits 0.
[[noreturn]] void eight_long_runs(bool program_setup) {
    if (program_setup) common::limit_allocator_arenas();
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    bool finish = false;
    std::vector<std::thread> workers;
    long after_first = 0;
    for (int worker = 1; worker <= 8; ++worker) {
        workers.emplace_back([&] {
            a_long_run();
            std::unique_lock l(mu);
            ++done;
            cv.notify_all();
            cv.wait(l, [&] { return finish; });
        });
        {
            std::unique_lock l(mu);
            cv.wait(l, [&] { return done == worker; });
        }
        common::release_free_memory();
        if (worker == 1) after_first = test_support::resident_kib();
    }
    std::fprintf(stderr, "more than after the first: %ld MiB\n", (test_support::resident_kib() - after_first) / 1024);
    std::fflush(stderr);
    {
        std::lock_guard l(mu);
        finish = true;
    }
    cv.notify_all();
    for (auto& w : workers) w.join();
    std::_Exit(0);
}

TEST(FreeMemoryDeathTest, WhatWorkersFreeGoesBackToTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Seven more runs of 40 MiB each, freed: a few MiB at most stay beyond the first's.
    EXPECT_EXIT(eight_long_runs(true), testing::ExitedWithCode(0), "more than after the first: -?[0-9] MiB");
}

} // namespace
