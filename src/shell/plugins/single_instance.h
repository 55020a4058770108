#pragma once
// Single instance: one copy of the program per data folder, whatever the environment of a launch.
// The copy that runs holds a lock on "running.lock" in the instance folder (a folder of the data
// folder) for its whole life and writes into that file where its Unix socket is: "instance.sock"
// beside the lock, or, when the instance folder cannot hold the socket (not private, a path too long
// for a socket, a file system without sockets), a socket in a private folder of $XDG_RUNTIME_DIR
// (else of the temporary folder). A later launch on the same data folder finds the lock held, reads
// where the socket is, hands the running copy its argument list and working folder, and ends; when
// the running copy cannot be reached it stops with the reason. Only peers of the same user are
// heard, messages are bounded, and a socket left by a process that died is replaced.
#include "common/clock.h"
#include "common/result.h"
#include "shell/plugin.h"

#include <chrono>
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

// The private folder of a socket kept outside the data folder: $XDG_RUNTIME_DIR/<identifier> (or,
// without that variable, /tmp/<identifier>-<uid>), created with mode 0700. A folder of ours that
// others may read or enter is made private again; one that others may write into (they may have put
// anything there), one of another user, or anything that is not a folder is refused.
common::Result<std::filesystem::path> instance_socket_dir(std::string_view identifier);

struct ClaimOptions {
    // Names the socket folder of instance_socket_dir, used when the instance folder cannot hold the
    // socket; empty: no such folder.
    std::string identifier;
    std::shared_ptr<const common::Clock> clock; // the real clock when null
    // How long a launch waits for a running copy that cannot be reached yet (one that is starting or
    // ending) before it gives up.
    std::chrono::milliseconds patience{5000};
};

class InstanceChannel {
public:
    // Forwarded: the message went to the running copy. TooLarge: a copy runs, but the message is over
    // the hand-over limits, so nothing was sent. Unreachable: a copy runs on this data folder but
    // could not be reached within the patience (the reason says why). This process must not run the
    // program beside it in any of these cases.
    enum class Role { Primary, Forwarded, TooLarge, Unreachable };
    struct Claim {
        Role role;
        std::unique_ptr<InstanceChannel> channel; // set for Primary
        std::string reason;                       // set for Unreachable
    };
    // Hands `message` to the copy that runs on the data folder whose instance folder is `dir` (made
    // when missing), or becomes that copy. An error when `dir` cannot serve (not a folder) or no
    // socket can be made.
    static common::Result<Claim> claim(const std::filesystem::path& dir, const InstanceMessage& message,
                                       const ClaimOptions& options = {});
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts the listener thread; each accepted message reaches on_message on that thread, one at
    // a time.
    void serve(std::function<void(InstanceMessage)> on_message);
    const std::filesystem::path& socket_path() const { return path_; }

private:
    InstanceChannel(std::filesystem::path path, int fd, int running_lock);
    struct Listener;
    std::filesystem::path path_;
    int fd_;
    int running_lock_; // locked for the channel's life; released after the socket is gone
    std::unique_ptr<Listener> listener_;
};

// The data folder held by a program that works on it without being its running copy (the command
// driver): such programs take turns (each waits for the one before it), and while one holds the
// folder it also holds the running copy's lock, so the program that starts meanwhile waits for it
// (up to its patience) instead of running beside it.
class InstanceFolderLock {
public:
    // Why the folder was not taken: a copy of the program runs on it ("a copy runs on this data
    // folder (process N)"), or the folder cannot be made or locked (the reason says why).
    struct Refusal {
        bool copy_runs = false;
        std::string reason;
    };
    // Waits for this process's turn on the data folder whose instance folder is `dir` (made when
    // missing), then takes the running copy's lock.
    static std::expected<InstanceFolderLock, Refusal> take(const std::filesystem::path& dir);
    InstanceFolderLock(InstanceFolderLock&&) noexcept;
    InstanceFolderLock& operator=(InstanceFolderLock&&) noexcept;
    ~InstanceFolderLock(); // lets go of both locks

private:
    InstanceFolderLock(int turn, int running) : turn_(turn), running_(running) {}
    int turn_ = -1;
    int running_ = -1;
};

using SecondInstanceFn = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The plugin "single-instance" over the instance folder `instance_dir` of the data folder. When
// another copy runs on that data folder, the arguments are handed over and `on_forwarded` runs (by
// default the process ends with exit code 0); arguments over the hand-over limits are not handed
// over: the process prints "arguments too large to hand to the running instance" and ends with exit
// code 1. The callback runs on the main thread of the running copy. When the instance folder cannot
// serve, or the running copy cannot be reached, the plugin fails (the program does not start) with
// the reason; when the reason is a file system that cannot lock files (a network share without
// locks), `no_locks_advice` follows it (what the user can do: the data folder must be on a local disk).
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn callback, std::filesystem::path instance_dir,
                                               std::function<void()> on_forwarded = {},
                                               std::string no_locks_advice = {});

} // namespace corvane::shell
