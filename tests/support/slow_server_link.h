#pragma once
// A way to a sound server that is slow to accept clients, as a busy machine's server is: a Unix
// socket that passes each connection on to the server only after a delay, and then relays what
// either side sends unchanged. Each new connection a client makes costs it the delay; what it asks
// on a connection it has costs nothing extra. File descriptors sent beside the data do not pass, so
// clients that come this way must not share memory with the server: their libpulse reads
// client_config() (PULSE_CLIENTCONFIG), which says so.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SlowServerLink {
public:
    // `server_address`: "unix:/path" of the server; `socket`: where the link listens.
    SlowServerLink(const std::string& server_address, std::filesystem::path socket, std::chrono::milliseconds delay);
    ~SlowServerLink();
    SlowServerLink(const SlowServerLink&) = delete;
    SlowServerLink& operator=(const SlowServerLink&) = delete;

    // "unix:/path" of the link, for clients.
    std::string address() const { return "unix:" + socket_.string(); }
    // A libpulse client configuration without shared memory, for PULSE_CLIENTCONFIG.
    std::filesystem::path client_config() const { return socket_.string() + ".client.conf"; }
    // How many connections clients have made through it so far.
    int connections() const { return connections_.load(); }

private:
    void accept_loop();
    void relay(int client);

    std::filesystem::path server_;
    std::filesystem::path socket_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int stop_[2] = {-1, -1}; // a pipe: written once to end every thread
    std::atomic<int> connections_{0};
    std::mutex mu;
    std::vector<std::thread> relays_; // under mu
    std::thread acceptor_;
};

} // namespace test_support
