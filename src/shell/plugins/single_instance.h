#pragma once
// Single instance: the first process of a user listens on a Unix socket in a private folder of
// $XDG_RUNTIME_DIR; a later process hands it its argument list and working folder and ends.
// Only peers of the same user are heard, messages are bounded, and a socket left behind by a
// process that died is replaced. A second copy never runs on the same data: when the socket folder
// cannot be trusted, a private folder under the data folder serves instead, and when no folder can,
// the program does not start.
#include "common/result.h"
#include "shell/plugin.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

class App;

struct InstanceMessage {
    std::vector<std::string> args; // the program path first
    std::string cwd;
    bool operator==(const InstanceMessage&) const = default;
};

inline constexpr std::size_t kMaxInstanceMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxInstanceArgs = 256;

std::string encode_instance_message(const InstanceMessage& message);
common::Result<InstanceMessage> decode_instance_message(std::string_view bytes);

// The private folder of the socket: $XDG_RUNTIME_DIR/<identifier> (or, without that variable,
// /tmp/<identifier>-<uid>), created with mode 0700. A folder of ours that others may read or enter
// is made private again; one that others may write into (they may have put anything there), one
// of another user, or anything that is not a folder is refused.
common::Result<std::filesystem::path> instance_socket_dir(std::string_view identifier);
// The socket folder to use: instance_socket_dir, else `fallback` (a folder of the program's own
// under its data folder, made private). Every launch on the same data reaches the same choice.
common::Result<std::filesystem::path> choose_instance_dir(std::string_view identifier,
                                                          const std::optional<std::filesystem::path>& fallback);

class InstanceChannel {
public:
    // TooLarge: another instance listens, but the message is over the hand-over limits, so nothing
    // was sent; this process must not run the program beside it.
    enum class Role { Primary, Forwarded, TooLarge };
    struct Claim {
        Role role;
        std::unique_ptr<InstanceChannel> channel; // set for Primary
    };
    // Hands `message` to the instance that listens in `dir`, or becomes that instance.
    static common::Result<Claim> claim(const std::filesystem::path& dir, const InstanceMessage& message);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts the listener thread; each accepted message reaches on_message on that thread, one at
    // a time.
    void serve(std::function<void(InstanceMessage)> on_message);
    const std::filesystem::path& socket_path() const { return path_; }

private:
    InstanceChannel(std::filesystem::path path, int fd);
    struct Listener;
    std::filesystem::path path_;
    int fd_;
    std::unique_ptr<Listener> listener_;
};

using SecondInstanceFn = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The plugin "single-instance". When another instance runs, the arguments are handed over and
// `on_forwarded` runs (by default the process ends with exit code 0); arguments over the hand-over
// limits are not handed over: the process prints "arguments too large to hand to the running
// instance" and ends with exit code 1. The callback runs on the main thread of the first instance.
// When neither the socket folder nor `fallback_dir` can serve, the plugin fails (the program does
// not start) with the reason.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn callback,
                                               std::optional<std::filesystem::path> fallback_dir = std::nullopt,
                                               std::function<void()> on_forwarded = {});

} // namespace corvane::shell
