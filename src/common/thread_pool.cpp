#include "common/thread_pool.h"

#include "common/log.h"
#include "common/thread_name.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <vector>

namespace common {
namespace {

template <class Task>
void run_guarded(Task& task, std::string_view target) {
    try {
        task();
    } catch (const std::exception& e) {
        log::error(target, "task panicked: {}", e.what());
    } catch (...) {
        log::error(target, "task panicked: unknown exception");
    }
}

} // namespace

struct TaskPool::Impl {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

TaskPool::TaskPool(std::string name, unsigned threads) : impl_(std::make_unique<Impl>()) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        impl_->threads.push_back(spawn_named(name + "-" + std::to_string(i), kLogTarget, [impl = impl_.get()] {
            while (true) {
                std::function<void()> task;
                {
                    std::unique_lock l(impl->mu);
                    impl->cv.wait(l, [&] { return impl->stopping || !impl->queue.empty(); });
                    if (impl->queue.empty()) return;
                    task = std::move(impl->queue.front());
                    impl->queue.pop_front();
                }
                run_guarded(task, kLogTarget);
            }
        }));
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard l(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard l(impl_->mu);
        impl_->queue.push_back(std::move(task));
    }
    impl_->cv.notify_one();
}

unsigned TaskPool::size() const { return unsigned(impl_->threads.size()); }

struct BlockingPool::Impl {
    std::string name;
    unsigned max_threads;
    std::chrono::milliseconds keep_alive;
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable all_gone;
    std::deque<std::function<void()>> queue;
    unsigned live = 0;
    unsigned idle = 0;
    unsigned counter = 0;
    bool stopping = false;
};

BlockingPool::BlockingPool(std::string name, unsigned max_threads, std::chrono::milliseconds keep_alive)
    : impl_(std::make_shared<Impl>()) {
    impl_->name = std::move(name);
    impl_->max_threads = max_threads ? max_threads : 1;
    impl_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
    std::unique_lock l(impl_->mu);
    impl_->stopping = true;
    impl_->cv.notify_all();
    impl_->all_gone.wait(l, [&] { return impl_->live == 0; });
}

void BlockingPool::post(std::function<void()> task) {
    std::unique_lock l(impl_->mu);
    impl_->queue.push_back(std::move(task));
    if (impl_->idle > 0 || impl_->live >= impl_->max_threads) {
        impl_->cv.notify_one();
        return;
    }
    ++impl_->live;
    std::string n = impl_->name + "-" + std::to_string(impl_->counter++);
    l.unlock();
    spawn_named(std::move(n), kLogTarget, [impl = impl_] {
        std::unique_lock lk(impl->mu);
        while (true) {
            if (impl->queue.empty()) {
                if (impl->stopping) break;
                ++impl->idle;
                bool got = impl->cv.wait_for(lk, impl->keep_alive, [&] { return impl->stopping || !impl->queue.empty(); });
                --impl->idle;
                if (!got) break;
                continue;
            }
            auto task = std::move(impl->queue.front());
            impl->queue.pop_front();
            lk.unlock();
            run_guarded(task, kLogTarget);
            lk.lock();
        }
        --impl->live;
        impl->all_gone.notify_all();
    }).detach();
}

unsigned BlockingPool::live_threads() const {
    std::lock_guard l(impl_->mu);
    return impl_->live;
}

TaskPool& task_pool() {
    static TaskPool* pool = new TaskPool("corvane-task", std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

BlockingPool& blocking_pool() {
    static BlockingPool* pool = new BlockingPool("corvane-blocking");
    return *pool;
}

BlockingPool& command_pool() {
    static BlockingPool* pool = new BlockingPool("corvane-command");
    return *pool;
}

std::thread spawn_named(std::string name, std::string_view target, std::move_only_function<void()> body) {
    return std::thread([name = std::move(name), target = std::string(target), body = std::move(body)]() mutable {
        set_current_thread_name(name);
        run_guarded(body, target);
    });
}

namespace {
struct DetachedStart {
    std::string name;
    std::string target;
    std::move_only_function<void()> body;
};

void* run_detached(void* arg) {
    std::unique_ptr<DetachedStart> start(static_cast<DetachedStart*>(arg));
    set_current_thread_name(start->name);
    run_guarded(start->body, start->target);
    return nullptr;
}
} // namespace

Status spawn_detached(std::string name, std::string_view target, std::size_t stack_bytes,
                      std::move_only_function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::system_category().message(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<DetachedStart>(DetachedStart{std::move(name), std::string(target), std::move(body)});
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, run_detached, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return err(std::system_category().message(rc));
    start.release(); // owned by the thread now
    return {};
}

} // namespace common
