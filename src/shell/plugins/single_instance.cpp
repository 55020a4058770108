#include "shell/plugins/single_instance.h"

#include "common/log.h"
#include "common/thread_pool.h"
#include "shell/app.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;
constexpr int kIoTimeoutMs = 3000;
constexpr const char* kTooLargeToHandOver = "arguments too large to hand to the running instance";

std::string sys_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

common::Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof(addr.sun_path)) return common::err(fmt::format("socket path too long: {}", p));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

void set_io_timeouts(int fd) {
    timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads until the peer stops writing; false when more than `limit` bytes arrive or on error.
bool read_to_end(int fd, std::string& out, std::size_t limit) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, std::size_t(n));
        if (out.size() > limit) return false;
    }
}

// The folder must be a real folder of ours that nobody else may enter. One that others could only
// read or enter is made private again; one that others could write into is not trusted.
common::Status make_private_dir(const fs::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return common::err(sys_error(fmt::format("cannot inspect {}", dir.string())));
    if (!S_ISDIR(st.st_mode)) return common::err(fmt::format("{} is not a folder", dir.string()));
    if (st.st_uid != ::geteuid()) return common::err(fmt::format("{} belongs to another user", dir.string()));
    if ((st.st_mode & 0022) != 0) return common::err(fmt::format("{} is open to other users", dir.string()));
    if ((st.st_mode & 0077) != 0) {
        if (::chmod(dir.c_str(), st.st_mode & 07700) != 0)
            return common::err(sys_error(fmt::format("cannot make {} private", dir.string())));
        common::log::info(kLogTarget, "made {} private again", dir.string());
    }
    return {};
}

} // namespace

std::string encode_instance_message(const InstanceMessage& message) {
    nlohmann::json j;
    j["args"] = message.args;
    j["cwd"] = message.cwd;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

common::Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
    if (bytes.size() > kMaxInstanceMessageBytes) return common::err("message too large");
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return common::err("message is not a JSON object");
    auto args = j.find("args");
    auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return common::err("message lacks its arguments or working folder");
    if (args->size() > kMaxInstanceArgs) return common::err("too many arguments");
    InstanceMessage m;
    for (const auto& a : *args) {
        if (!a.is_string()) return common::err("an argument is not a text");
        m.args.push_back(a.get<std::string>());
    }
    m.cwd = cwd->get<std::string>();
    return m;
}

common::Result<fs::path> instance_socket_dir(std::string_view identifier) {
    fs::path base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fs::path(runtime).is_absolute()) {
        base = fs::path(runtime) / std::string(identifier);
    } else {
        base = fs::temp_directory_path() / fmt::format("{}-{}", identifier, ::geteuid());
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return common::err(sys_error(fmt::format("cannot create {}", base.string())));
    if (auto st = make_private_dir(base); !st) return common::err(st.error());
    return base;
}

// ---- channel -----------------------------------------------------------------------------------

struct InstanceChannel::Listener {
    Fd wake_read, wake_write;
    std::thread thread;
};

InstanceChannel::InstanceChannel(fs::path path, int fd, int running_lock)
    : path_(std::move(path)), fd_(fd), running_lock_(running_lock) {}

InstanceChannel::~InstanceChannel() {
    if (listener_) {
        const char c = 'x';
        (void)!::write(listener_->wake_write.get(), &c, 1);
        if (listener_->thread.joinable()) listener_->thread.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // Only now may the next copy take over: its socket cannot be the one removed above.
    if (running_lock_ >= 0) ::close(running_lock_);
}

namespace {

constexpr std::chrono::milliseconds kRetryDelay{50};
constexpr std::size_t kMaxRunningRecordBytes = 4096;

// How the instance folder can serve: the lock always; the socket only when it is private.
struct InstanceFolder {
    fs::path dir;
    bool holds_socket = false;
};

common::Result<InstanceFolder> prepare_instance_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return common::err(sys_error(fmt::format("cannot create {}", dir.string())));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return common::err(sys_error(fmt::format("cannot inspect {}", dir.string())));
    if (!S_ISDIR(st.st_mode)) return common::err(fmt::format("{} is not a folder", dir.string()));
    auto made_private = make_private_dir(dir);
    if (!made_private)
        common::log::warn(kLogTarget, "{}; the instance socket is kept outside the data folder", made_private.error());
    return InstanceFolder{dir, static_cast<bool>(made_private)};
}

Fd open_lock_file(const fs::path& path) {
    return Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// A name for the data folder's socket outside it, the same for every launch of this build.
std::string socket_name_for(const fs::path& dir) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : dir.string()) h = (h ^ c) * 1099511628211ull;
    return fmt::format("{:016x}.sock", h);
}

// Where the running copy's socket may go, in order of preference.
std::vector<fs::path> socket_places(const InstanceFolder& folder, const ClaimOptions& options) {
    std::vector<fs::path> places;
    if (folder.holds_socket) places.push_back(folder.dir / "instance.sock");
    if (!options.identifier.empty()) {
        auto outside = instance_socket_dir(options.identifier);
        if (outside) places.push_back(*outside / socket_name_for(folder.dir));
        else common::log::warn(kLogTarget, "{}", outside.error());
    }
    return places;
}

// A listening socket at the first place that takes one; a socket file left there by a process that
// died is replaced (the caller holds the running lock, so no copy of this data folder listens there).
common::Result<std::pair<fs::path, Fd>> listen_at_first(const std::vector<fs::path>& places) {
    std::string why = "no place for the instance socket";
    for (const auto& place : places) {
        auto addr = socket_address(place);
        if (!addr) {
            why = addr.error();
            continue;
        }
        std::error_code ec;
        fs::remove(place, ec);
        Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (server.get() < 0) return common::err(sys_error("cannot create a socket"));
        const mode_t old_mask = ::umask(0077);
        const int bound = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
        ::umask(old_mask);
        if (bound != 0 || ::listen(server.get(), 8) != 0) {
            why = sys_error(fmt::format("cannot listen on {}", place.string()));
            continue;
        }
        return std::pair{place, std::move(server)};
    }
    return common::err(why);
}

// The running copy's record in its lock file: its socket's path on the first line, its process id
// on the second.
common::Status write_running_record(int fd, const fs::path& socket) {
    const std::string record = fmt::format("{}\n{}\n", socket.string(), ::getpid());
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
        return common::err(sys_error("cannot write the instance record"));
    return {};
}

struct RunningRecord {
    fs::path socket;
    std::string pid;
};

common::Result<RunningRecord> read_running_record(int fd) {
    std::string text(kMaxRunningRecordBytes, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n < 0) return common::err(sys_error("cannot read the instance record"));
    text.resize(std::size_t(n));
    const auto end = text.find('\n');
    if (end == std::string::npos || end == 0 || text[0] != '/') return common::err("the running copy has not said where it listens");
    RunningRecord r{fs::path(text.substr(0, end)), {}};
    const auto pid_end = text.find('\n', end + 1);
    if (pid_end != std::string::npos) r.pid = text.substr(end + 1, pid_end - end - 1);
    return r;
}

// Hands the message to the running copy over a connected socket.
common::Result<InstanceChannel::Role> hand_over(int client, const std::string& bytes, bool fits) {
    if (!peer_is_same_user(client)) return common::err("the running instance belongs to another user");
    if (!fits) return InstanceChannel::Role::TooLarge;
    set_io_timeouts(client);
    if (!send_all(client, bytes)) return common::err(sys_error("cannot hand over the arguments"));
    ::shutdown(client, SHUT_WR);
    std::string ack;
    if (!read_to_end(client, ack, 16) || ack != "ok\n")
        common::log::warn(kLogTarget, "the running instance did not confirm the hand-over");
    return InstanceChannel::Role::Forwarded;
}

// What one launch decided. For Primary: where it listens, and its hold on the running lock.
struct Decision {
    InstanceChannel::Role role;
    fs::path socket;
    Fd server, running_lock;
    std::string reason; // for Unreachable
};

// One decision, taken while no other launch of this data folder decides: this process becomes the
// running copy, hands its message over, or finds a running copy it cannot reach.
common::Result<Decision> decide_once(const InstanceFolder& folder, const std::string& bytes, bool fits,
                                     const ClaimOptions& options) {
    const fs::path decide_path = folder.dir / "claim.lock";
    const fs::path running_path = folder.dir / "running.lock";
    Fd decide = open_lock_file(decide_path);
    if (decide.get() < 0) return common::err(sys_error(fmt::format("cannot open {}", decide_path.string())));
    while (::flock(decide.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return common::err(sys_error("cannot lock the instance folder"));
    }
    Fd running = open_lock_file(running_path);
    if (running.get() < 0) return common::err(sys_error(fmt::format("cannot open {}", running_path.string())));

    if (::flock(running.get(), LOCK_EX | LOCK_NB) == 0) {
        auto listening = listen_at_first(socket_places(folder, options));
        if (!listening) return common::err(listening.error());
        if (auto written = write_running_record(running.get(), listening->first); !written)
            return common::err(written.error());
        auto& [place, server] = *listening;
        return Decision{InstanceChannel::Role::Primary, place, std::move(server), std::move(running), {}};
    }
    if (errno != EWOULDBLOCK) return common::err(sys_error("cannot lock the instance folder"));

    auto record = read_running_record(running.get());
    decide.reset(); // the running copy stays what it is; other launches may look meanwhile
    auto unreachable = [&](std::string why) {
        if (record && !record->pid.empty()) why = fmt::format("process {}: {}", record->pid, why);
        return Decision{InstanceChannel::Role::Unreachable, {}, Fd(), Fd(), std::move(why)};
    };
    if (!record) return unreachable(record.error());
    auto addr = socket_address(record->socket);
    if (!addr) return unreachable(addr.error());
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return common::err(sys_error("cannot create a socket"));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return unreachable(sys_error(fmt::format("cannot reach {}", record->socket.string())));
    auto role = hand_over(client.get(), bytes, fits);
    if (!role) return common::err(role.error());
    return Decision{*role, {}, Fd(), Fd(), {}};
}

} // namespace

common::Result<InstanceChannel::Claim> InstanceChannel::claim(const fs::path& dir, const InstanceMessage& message,
                                                             const ClaimOptions& options) {
    auto folder = prepare_instance_folder(dir);
    if (!folder) return common::err(folder.error());
    const std::string bytes = encode_instance_message(message);
    // Whether the message may be handed over is known now, but only matters when a copy runs.
    const bool fits = bytes.size() <= kMaxInstanceMessageBytes && message.args.size() <= kMaxInstanceArgs;
    const auto clock = options.clock ? options.clock : common::real_clock();
    // A copy that is ending lets go of its lock once its socket is gone, and the copy a restart puts in
    // its place takes the lock at once: a copy that cannot be reached now may be in a moment.
    const auto deadline = clock->now() + options.patience;
    for (;;) {
        auto decided = decide_once(*folder, bytes, fits, options);
        if (!decided) return common::err(decided.error());
        if (decided->role == Role::Primary) {
            return Claim{Role::Primary,
                         std::unique_ptr<InstanceChannel>(new InstanceChannel(
                             std::move(decided->socket), decided->server.release(), decided->running_lock.release())),
                         {}};
        }
        if (decided->role != Role::Unreachable || clock->now() >= deadline)
            return Claim{decided->role, nullptr, std::move(decided->reason)};
        clock->sleep_for(kRetryDelay);
    }
}

std::expected<InstanceFolderLock, InstanceFolderLock::Refusal> InstanceFolderLock::take(const fs::path& dir) {
    const auto cannot = [](std::string reason) { return std::unexpected(Refusal{false, std::move(reason)}); };
    auto folder = prepare_instance_folder(dir);
    if (!folder) return cannot(folder.error());
    const fs::path turn_path = folder->dir / "turn.lock";
    Fd turn = open_lock_file(turn_path);
    if (turn.get() < 0) return cannot(sys_error(fmt::format("cannot open {}", turn_path.string())));
    while (::flock(turn.get(), LOCK_EX) != 0)
        if (errno != EINTR) return cannot(sys_error("cannot lock the instance folder"));
    // As a launch decides: while no other launch of this data folder does.
    const fs::path decide_path = folder->dir / "claim.lock";
    Fd decide = open_lock_file(decide_path);
    if (decide.get() < 0) return cannot(sys_error(fmt::format("cannot open {}", decide_path.string())));
    while (::flock(decide.get(), LOCK_EX) != 0)
        if (errno != EINTR) return cannot(sys_error("cannot lock the instance folder"));
    const fs::path running_path = folder->dir / "running.lock";
    Fd running = open_lock_file(running_path);
    if (running.get() < 0) return cannot(sys_error(fmt::format("cannot open {}", running_path.string())));
    if (::flock(running.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return cannot(sys_error("cannot lock the instance folder"));
        auto record = read_running_record(running.get());
        const std::string why = record && !record->pid.empty()
                                    ? fmt::format("a copy runs on this data folder (process {})", record->pid)
                                    : std::string("a copy runs on this data folder");
        return std::unexpected(Refusal{true, why});
    }
    // No socket: a launch meanwhile finds a copy that has not said where it listens, and waits.
    if (::ftruncate(running.get(), 0) != 0) return cannot(sys_error("cannot write the instance record"));
    return InstanceFolderLock(turn.release(), running.release());
}

InstanceFolderLock::InstanceFolderLock(InstanceFolderLock&& o) noexcept
    : turn_(std::exchange(o.turn_, -1)), running_(std::exchange(o.running_, -1)) {}

InstanceFolderLock& InstanceFolderLock::operator=(InstanceFolderLock&& o) noexcept {
    if (this != &o) {
        Fd(running_).reset();
        Fd(turn_).reset();
        running_ = std::exchange(o.running_, -1);
        turn_ = std::exchange(o.turn_, -1);
    }
    return *this;
}

InstanceFolderLock::~InstanceFolderLock() {
    Fd(running_).reset();
    Fd(turn_).reset();
}

void InstanceChannel::serve(std::function<void(InstanceMessage)> on_message) {
    if (listener_) return;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        common::log::error(kLogTarget, "{}", sys_error("cannot start the instance listener"));
        return;
    }
    listener_ = std::make_unique<Listener>();
    listener_->wake_read = Fd(pipefd[0]);
    listener_->wake_write = Fd(pipefd[1]);
    const int server = fd_;
    const int wake = listener_->wake_read.get();
    listener_->thread = common::spawn_named("corvane-instance", kLogTarget, [server, wake, on_message] {
        for (;;) {
            pollfd fds[2] = {{server, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            Fd conn(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
            if (conn.get() < 0) continue;
            if (!peer_is_same_user(conn.get())) {
                common::log::warn(kLogTarget, "refused a hand-over from another user");
                continue;
            }
            set_io_timeouts(conn.get());
            std::string bytes;
            if (!read_to_end(conn.get(), bytes, kMaxInstanceMessageBytes)) {
                common::log::warn(kLogTarget, "refused a hand-over: unreadable or too large");
                continue;
            }
            auto message = decode_instance_message(bytes);
            if (!message) {
                common::log::warn(kLogTarget, "refused a hand-over: {}", message.error());
                continue;
            }
            send_all(conn.get(), "ok\n");
            on_message(std::move(*message));
        }
    });
}

// ---- plugin ------------------------------------------------------------------------------------

namespace {

class SingleInstancePlugin final : public Plugin {
public:
    SingleInstancePlugin(SecondInstanceFn callback, fs::path instance_dir, std::function<void()> on_forwarded,
                         std::string no_locks_advice)
        : callback_(std::move(callback)), instance_dir_(std::move(instance_dir)), on_forwarded_(std::move(on_forwarded)),
          no_locks_advice_(std::move(no_locks_advice)) {}
    std::string_view name() const override { return "single-instance"; }

    common::Status initialize(App& app) override {
        const auto& product = app.context().config.product_name;
        std::error_code ec;
        InstanceMessage message{app.args(), fs::current_path(ec).string()};
        ClaimOptions options;
        options.identifier = app.context().config.identifier;
        auto claim = InstanceChannel::claim(instance_dir_, message, options);
        if (!claim) {
            // Without the check, a second copy would run on the same settings and databases: the
            // program does not start.
            std::string text = fmt::format("{} cannot make sure that only one copy of it runs: {}", product, claim.error());
            if (cannot_lock_files(claim.error()) && !no_locks_advice_.empty()) text += ". " + no_locks_advice_;
            return refuse(std::move(text));
        }
        switch (claim->role) {
        case InstanceChannel::Role::Unreachable:
            return refuse(fmt::format("{} already runs on the data folder {} ({}), and this launch cannot hand over to it",
                                      product, instance_dir_.parent_path().string(), claim->reason));
        case InstanceChannel::Role::TooLarge:
            // Never a second copy on the same settings: nothing is forwarded, the launch ends.
            std::fprintf(stderr, "%s\n", kTooLargeToHandOver);
            std::fflush(nullptr);
            ::_exit(1);
        case InstanceChannel::Role::Forwarded:
            if (on_forwarded_) {
                on_forwarded_();
                return {};
            }
            std::fflush(nullptr);
            ::_exit(0);
        case InstanceChannel::Role::Primary:
            break;
        }
        channel_ = std::move(claim->channel);
        std::weak_ptr<App> weak = app.shared_from_this();
        auto callback = callback_;
        channel_->serve([weak, callback](InstanceMessage m) {
            auto a = weak.lock();
            if (!a) return;
            a->post([weak, callback, m = std::move(m)]() mutable {
                if (auto app = weak.lock(); app && callback) callback(*app, std::move(m.args), std::move(m.cwd));
            });
        });
        return {};
    }
    void shutdown(App&) override { channel_.reset(); }

private:
    // A claim that failed because the instance folder's file system cannot lock files: its lock's
    // error ends with the system's text for ENOLCK.
    static bool cannot_lock_files(std::string_view why) { return why.ends_with(std::strerror(ENOLCK)); }

    static common::Status refuse(std::string text) {
        common::log::error(kLogTarget, "{}", text);
        return common::err(std::move(text));
    }

    SecondInstanceFn callback_;
    fs::path instance_dir_;
    std::function<void()> on_forwarded_;
    std::string no_locks_advice_;
    std::unique_ptr<InstanceChannel> channel_;
};

} // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn callback, fs::path instance_dir,
                                               std::function<void()> on_forwarded, std::string no_locks_advice) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(instance_dir), std::move(on_forwarded),
                                                  std::move(no_locks_advice));
}

} // namespace corvane::shell
