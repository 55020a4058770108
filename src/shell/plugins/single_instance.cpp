#include "shell/plugins/single_instance.h"

#include "common/files.h"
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
static constexpr std::string_view kLogTarget = "corvane_app_lib::shell::single_instance";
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

common::Result<fs::path> choose_instance_dir(std::string_view identifier, const std::optional<fs::path>& fallback) {
    auto dir = instance_socket_dir(identifier);
    if (dir || !fallback) return dir;
    if (auto made = common::ensure_private_dir(*fallback); !made)
        return common::err(fmt::format("{}, and {}", dir.error(), made.error()));
    common::log::warn(kLogTarget, "{}; the instance socket is kept in {} instead", dir.error(), fallback->string());
    return *fallback;
}

// ---- channel -----------------------------------------------------------------------------------

struct InstanceChannel::Listener {
    Fd wake_read, wake_write;
    std::thread thread;
};

InstanceChannel::InstanceChannel(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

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
}

common::Result<InstanceChannel::Claim> InstanceChannel::claim(const fs::path& dir, const InstanceMessage& message) {
    const fs::path sock_path = dir / "instance.sock";
    const fs::path lock_path = dir / "instance.lock";
    auto addr = socket_address(sock_path);
    if (!addr) return common::err(addr.error());
    const std::string bytes = encode_instance_message(message);
    // Whether the message may be handed over is known now, but only matters when an instance runs.
    const bool fits = bytes.size() <= kMaxInstanceMessageBytes && message.args.size() <= kMaxInstanceArgs;

    // One process at a time decides between handing over and listening.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return common::err(sys_error(fmt::format("cannot open {}", lock_path.string())));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return common::err(sys_error("cannot lock the instance folder"));
    }

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return common::err(sys_error("cannot create a socket"));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
        ::flock(lock.get(), LOCK_UN);
        if (!peer_is_same_user(client.get())) return common::err("the running instance belongs to another user");
        if (!fits) return Claim{Role::TooLarge, nullptr};
        set_io_timeouts(client.get());
        if (!send_all(client.get(), bytes)) return common::err(sys_error("cannot hand over the arguments"));
        ::shutdown(client.get(), SHUT_WR);
        std::string ack;
        if (!read_to_end(client.get(), ack, 16) || ack != "ok\n")
            common::log::warn(kLogTarget, "the running instance did not confirm the hand-over");
        return Claim{Role::Forwarded, nullptr};
    }
    if (errno != ECONNREFUSED && errno != ENOENT)
        return common::err(sys_error(fmt::format("cannot reach {}", sock_path.string())));

    // Nobody listens: a socket file left by a process that died is replaced.
    std::error_code ec;
    fs::remove(sock_path, ec);
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) return common::err(sys_error("cannot create a socket"));
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    ::umask(old_mask);
    if (bound != 0) return common::err(sys_error(fmt::format("cannot listen on {}", sock_path.string())));
    if (::listen(server.get(), 8) != 0) return common::err(sys_error("cannot listen"));
    ::flock(lock.get(), LOCK_UN);
    return Claim{Role::Primary, std::unique_ptr<InstanceChannel>(new InstanceChannel(sock_path, server.release()))};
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
    SingleInstancePlugin(SecondInstanceFn callback, std::optional<fs::path> fallback_dir, std::function<void()> on_forwarded)
        : callback_(std::move(callback)), fallback_dir_(std::move(fallback_dir)), on_forwarded_(std::move(on_forwarded)) {}
    std::string_view name() const override { return "single-instance"; }

    common::Status initialize(App& app) override {
        // Without the check, a second copy would run on the same settings and databases: the
        // program does not start.
        auto refuse = [&](const std::string& why) {
            auto text = fmt::format("{} cannot make sure that only one copy of it runs: {}",
                                    app.context().config.product_name, why);
            common::log::error(kLogTarget, "{}", text);
            return common::err(std::move(text));
        };
        auto dir = choose_instance_dir(app.context().config.identifier, fallback_dir_);
        if (!dir) return refuse(dir.error());
        std::error_code ec;
        InstanceMessage message{app.args(), fs::current_path(ec).string()};
        auto claim = InstanceChannel::claim(*dir, message);
        if (!claim) return refuse(claim.error());
        if (claim->role == InstanceChannel::Role::TooLarge) {
            // Never a second instance on the same settings: nothing is forwarded, the launch ends.
            std::fprintf(stderr, "%s\n", kTooLargeToHandOver);
            std::fflush(nullptr);
            ::_exit(1);
        }
        if (claim->role == InstanceChannel::Role::Forwarded) {
            if (on_forwarded_) {
                on_forwarded_();
                return {};
            }
            std::fflush(nullptr);
            ::_exit(0);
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
    SecondInstanceFn callback_;
    std::optional<fs::path> fallback_dir_;
    std::function<void()> on_forwarded_;
    std::unique_ptr<InstanceChannel> channel_;
};

} // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceFn callback, std::optional<fs::path> fallback_dir,
                                               std::function<void()> on_forwarded) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(fallback_dir), std::move(on_forwarded));
}

} // namespace corvane::shell
