#pragma once
// The IPC bridge between pages and the native side: a page calls a named command with JSON
// arguments and receives {"status": "ok", "data": ...} or {"status": "error", "error": ...}.
#include "common/json_out.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// A command's answer: the data, or the error value (usually a text).
using IpcResult = std::expected<common::ojson, common::ojson>;

// The envelope the page receives.
common::ojson ipc_envelope(const IpcResult& result);

// Answers one call exactly once, from any thread. When every copy is gone without an answer, the
// page is told that the command gave none, so no page waits for ever.
class IpcResponder {
public:
    using Deliver = std::function<void(const common::ojson& envelope)>;
    IpcResponder() = default;
    explicit IpcResponder(Deliver deliver, std::string command = {});
    void respond(IpcResult result) const;
    void ok(common::ojson data) const { respond(IpcResult(std::move(data))); }
    void error(std::string message) const { respond(std::unexpected(common::ojson(std::move(message)))); }
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct IpcRequest {
    std::string command;
    common::ojson args = common::ojson::object();
    std::string window_label;  // the calling window
    IpcResponder responder;
    // Raw bytes the page sent in place of a JSON argument object (args is then empty).
    std::optional<std::string> raw_body = std::nullopt;
};

// The answer to a call whose name no command has.
std::string command_not_found(std::string_view command);
// The answer to a call of a command that the calling window may not use.
std::string command_not_allowed(std::string_view command);

} // namespace corvane::shell
