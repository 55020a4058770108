#pragma once
// Builds the application: plugins in registration order, shared state, the set-up step, the
// window-event handler, the command handler and the run-event handler.
#include "common/result.h"
#include "shell/app.h"
#include "shell/plugin.h"
#include "shell/state.h"

#include <functional>
#include <memory>
#include <set>
#include <typeindex>
#include <string>
#include <vector>

namespace corvane::shell {

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(const AppBuilder&) = delete;
    AppBuilder& operator=(const AppBuilder&) = delete;

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Registering a type twice stops the program with "state for type '{}' is already being managed".
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        if (!state_types_.insert(std::type_index(typeid(T))).second) duplicate_state(typeid(T));
        pending_states_.push_back([v = std::move(value)](StateRegistry& r) mutable { r.manage<T>(std::move(v)); });
        return *this;
    }
    AppBuilder& setup(SetupFn setup);
    AppBuilder& on_window_event(WindowEventFn handler);
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& on_run_event(RunEventFn handler);
    // The process's argument list, the program path first.
    AppBuilder& args(std::vector<std::string> args);

    // Initialises the plugins in registration order, then connects the back end. The builder is
    // used up.
    common::Result<std::shared_ptr<App>> build(Context context, std::unique_ptr<Backend> backend);

    std::vector<std::string> plugin_names() const;

private:
    [[noreturn]] static void duplicate_state(const std::type_info& type);

    std::set<std::type_index> state_types_;
    std::vector<std::function<void(StateRegistry&)>> pending_states_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupFn setup_;
    WindowEventFn window_event_;
    CommandHandler command_handler_;
    RunEventFn run_event_;
    std::vector<std::string> args_;
};

} // namespace corvane::shell
