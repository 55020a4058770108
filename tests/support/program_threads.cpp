#include "support/program_threads.h"

#include "common/thread_pool.h"
#include "support/wait.h"

#include <atomic>
#include <memory>

#include <filesystem>
#include <fstream>

namespace test_support {

std::vector<std::string> program_threads() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || !name.starts_with("corvane-")) continue;
        if (name.starts_with("corvane-task-") || name == "corvane-blocking" || name == "corvane-command") continue;
        out.push_back(name);
    }
    return out;
}

namespace {

// Every thread of the task pool has finished what it ran before: one task per thread, each of which
// waits for all the others to have started.
bool drain_task_pool() {
    auto& pool = common::task_pool();
    const unsigned threads = pool.size();
    auto started = std::make_shared<std::atomic<unsigned>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    for (unsigned i = 0; i < threads; ++i)
        pool.post([started, released] {
            started->fetch_add(1);
            wait_until([&] { return released->load(); }, std::chrono::seconds(10));
        });
    const bool drained = wait_until([&] { return started->load() == threads; });
    released->store(true);
    return drained;
}

} // namespace

bool wait_for_program_threads_to_end() {
    return wait_until([] { return program_threads().empty(); }) && drain_task_pool();
}

} // namespace test_support
