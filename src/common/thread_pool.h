#pragma once
// The task pool (fixed number of named workers) and the elastic blocking pool (grows on demand,
// idle workers leave after a while). Every task runs under a top-level catch that logs the failure
// with the pool's target; a task's result reaches its caller through the returned future.
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace common {

namespace detail {
// Posts f to the pool and hands its result (or exception) back through a future.
template <class Pool, class F>
auto spawn_on(Pool& pool, F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    pool.post([task] { (*task)(); });
    return fut;
}
} // namespace detail

class TaskPool {
public:
    // name: thread name prefix ("corvane-task" gives "corvane-task-0", ...); threads >= 1.
    TaskPool(std::string name, unsigned threads);
    ~TaskPool(); // finishes queued tasks, then joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);

    template <class F>
    auto spawn(F&& f) -> std::future<std::invoke_result_t<F>> {
        return detail::spawn_on(*this, std::forward<F>(f));
    }

    unsigned size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class BlockingPool {
public:
    BlockingPool(std::string name, unsigned max_threads = 64,
                 std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool(); // finishes queued tasks, then joins
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> task);

    template <class F>
    auto spawn(F&& f) -> std::future<std::invoke_result_t<F>> {
        return detail::spawn_on(*this, std::forward<F>(f));
    }

    unsigned live_threads() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The process-wide runtime: a task pool of max(4, cores) workers for pipelines (a dictation's stop
// pipeline among them), one blocking pool for file, grammar, clipboard and download work, and the
// elastic pool of asynchronous IPC command bodies. Command bodies may wait for a long time (a
// download, a file dialog, a fetch), so they never run on the task pool: however many of them
// wait, a dictation still goes through.
TaskPool& task_pool();
BlockingPool& blocking_pool();
BlockingPool& command_pool();

// The one way the program starts a thread of its own (the pools above use it too). The thread is
// named (set_current_thread_name) at its first instruction, before its body can wait for anything,
// so no thread of the program runs under the executable's name or its starter's; its body runs
// under a top-level catch that logs under `target`. A thread that cannot be made throws
// std::system_error, as std::thread does. Detach the answer for a thread nobody joins.
std::thread spawn_named(std::string name, std::string_view target, std::move_only_function<void()> body);

// The same for a detached thread with a stack of `stack_bytes`; nothing joins it. The error carries
// the system's reason when the thread cannot be made.
Status spawn_detached(std::string name, std::string_view target, std::size_t stack_bytes,
                      std::move_only_function<void()> body);

} // namespace common
