#include "shell/ipc.h"

#include <fmt/core.h>

#include <atomic>

namespace corvane::shell {

common::ojson ipc_envelope(const IpcResult& result) {
    common::ojson out = common::ojson::object();
    if (result) {
        out["status"] = "ok";
        out["data"] = *result;
    } else {
        out["status"] = "error";
        out["error"] = result.error();
    }
    return out;
}

struct IpcResponder::State {
    Deliver deliver;
    std::string command;
    std::atomic<bool> answered{false};
    ~State() {
        if (!answered.load() && deliver)
            deliver(ipc_envelope(std::unexpected(common::ojson(fmt::format("Command {} gave no answer", command)))));
    }
};

IpcResponder::IpcResponder(Deliver deliver, std::string command) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->command = std::move(command);
}

void IpcResponder::respond(IpcResult result) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(ipc_envelope(result));
}

bool IpcResponder::answered() const { return state_ && state_->answered.load(); }

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

} // namespace corvane::shell
