#pragma once
// An application on the headless back end with its event loop running on a thread of its own, for
// tests of anything that needs the shell (windows, events, IPC, shared state) without a display.
#include "shell/app.h"
#include "shell/backends/headless/headless_backend.h"
#include "shell/builder.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class HeadlessApp {
public:
    // `configure` adds plugins, state and handlers to the builder before it is built; the set-up
    // step (if any) has run when the constructor returns.
    explicit HeadlessApp(std::function<void(corvane::shell::AppBuilder&)> configure = {},
                         std::vector<std::string> args = {"vemtra"});
    ~HeadlessApp(); // ends the loop and waits for it
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    corvane::shell::App& app() { return *app_; }
    corvane::shell::HeadlessDriver& driver() { return *driver_; }
    // Runs fn on the main thread and waits for it.
    void on_main(std::function<void()> fn);
    // Waits until every task queued so far on the main thread has run.
    void settle();
    // The exit code once the loop has ended by itself (app().exit(...)).
    int wait_for_exit();

private:
    std::shared_ptr<corvane::shell::App> app_;
    std::shared_ptr<corvane::shell::HeadlessDriver> driver_;
    std::thread loop_;
    int exit_code_ = -1;
};

} // namespace test_support
