#pragma once
// A plugin of the shell: registered by name on the builder and initialised, in registration order,
// while the application is being built.
#include "common/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvane::shell {

class App;
struct IpcRequest;

class Plugin {
public:
    virtual ~Plugin() = default;
    // The name under which pages reach the plugin's commands ("plugin:<name>|<command>").
    virtual std::string_view name() const = 0;
    // An error stops the build of the application.
    virtual common::Status initialize(App& app) {
        (void)app;
        return {};
    }
    // A page's call of "plugin:<name>|<command>" (already allowed for its window); false when the
    // plugin has no such command. The plugin answers through request.responder, now or later.
    virtual bool handle_command(App& app, std::string_view command, IpcRequest& request) {
        (void)app, (void)command, (void)request;
        return false;
    }
    // After the event loop has ended, in reverse registration order.
    virtual void shutdown(App& app) { (void)app; }
};

// A plugin that holds its place and name in the order; its commands come with the command table.
std::unique_ptr<Plugin> named_plugin(std::string name);

} // namespace corvane::shell
