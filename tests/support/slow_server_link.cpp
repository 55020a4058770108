#include "support/slow_server_link.h"

#include "common/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test_support {
namespace {

sockaddr_un unix_address(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const auto text = path.string();
    if (text.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + text);
    std::memcpy(a.sun_path, text.c_str(), text.size() + 1);
    return a;
}

// Writes all of it; false when the other side is gone.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const auto w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

SlowServerLink::SlowServerLink(const std::string& server_address, std::filesystem::path socket,
                               std::chrono::milliseconds delay)
    : server_(server_address.substr(server_address.find(':') + 1)), socket_(std::move(socket)), delay_(delay) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
    const auto a = unix_address(socket_);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0)
        throw std::runtime_error("cannot listen at " + socket_.string() + ": " + std::strerror(errno));
    if (!common::write_file_atomic(client_config(), "enable-shm = no\nenable-memfd = no\n"))
        throw std::runtime_error("cannot write " + client_config().string());
    acceptor_ = std::thread([this] { accept_loop(); });
}

SlowServerLink::~SlowServerLink() {
    const char stop = 1;
    (void)::write(stop_[1], &stop, 1);
    acceptor_.join();
    std::vector<std::thread> relays;
    {
        std::lock_guard l(mu);
        relays.swap(relays_);
    }
    for (auto& t : relays) t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
}

void SlowServerLink::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        std::lock_guard l(mu);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void SlowServerLink::relay(int client) {
    // The server takes the connection only after the delay (or never, when the link ends first).
    pollfd wait{stop_[0], POLLIN, 0};
    const bool stopped = ::poll(&wait, 1, static_cast<int>(delay_.count())) > 0;
    const int server = stopped ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto a = unix_address(server_);
    if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        char buffer[65536];
        for (bool open = true; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents) break;
            for (int side = 0; side < 2 && open; ++side) {
                if (!fds[side].revents) continue;
                const int from = side == 0 ? client : server, to = side == 0 ? server : client;
                const auto n = ::recv(from, buffer, sizeof buffer, 0);
                open = n > 0 && write_all(to, buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (server >= 0) ::close(server);
    ::close(client);
}

} // namespace test_support
