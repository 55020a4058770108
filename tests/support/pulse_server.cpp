#include "support/pulse_server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int out_fd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(extra_env);
    auto cargs = c_strings(args);
    auto cenv = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, std::string* out) {
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    int pid = spawn(argv, extra_env, out ? fds[1] : -1);
    if (out) {
        close(fds[1]);
        if (pid > 0) {
            char buf[4096];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The microphone's sounds: each plays from its start time on, whether or not anybody records.
struct PulseServer::Live {
    struct Sound {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point start;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<Sound>> sounds; // guarded by mu; a sound leaves when it has been heard
    bool stop = false;                          // guarded by mu
};

PulseServer::PulseServer() {
    char tmpl[] = "/tmp/vemtra-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "cannot make a runtime folder";
        return;
    }
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    fifo_ = dir_ / "src.fifo"; // the pipe source makes it (and refuses one that exists)
    start();
}

void PulseServer::start() {
    error_.clear();
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string(),
                                    "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
    std::vector<std::string> argv = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit=no",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
        "--load=module-null-sink sink_name=testsink",
        "--load=module-pipe-source " + microphone_module_args(),
        "--log-target=file:" + (dir_ / "pa.log").string()};
    pid_ = spawn(argv, env, -1);
    if (pid_ < 0) {
        error_ = "cannot start pulseaudio";
        return;
    }
    for (int i = 0; i < 200; ++i) {
        if (pactl({"info"}) == 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio exited at start (see its log)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "pulseaudio did not answer";
}

std::string PulseServer::microphone_module_args() const {
    return "source_name=testsrc file=" + fifo_.string() +
           " format=s16le rate=48000 channels=2 source_properties=device.description=VemtraTestMic";
}

void PulseServer::unplug_microphone() { pactl({"unload-module", "module-pipe-source"}); }

void PulseServer::plug_microphone() {
    std::error_code ec;
    std::filesystem::remove(fifo_, ec); // the source makes its pipe anew
    std::vector<std::string> args = {"load-module", "module-pipe-source"};
    std::istringstream words(microphone_module_args());
    for (std::string w; words >> w;) args.push_back(w);
    pactl(args);
    pactl({"set-default-source", "testsrc"});
}

void PulseServer::kill_server(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void PulseServer::crash_and_restart() {
    crash();
    restart();
}

void PulseServer::crash() {
    join_feed();
    if (pid_ > 0) kill(pid_, SIGCONT); // a frozen server dies too
    kill_server(SIGKILL);
}

void PulseServer::restart() {
    // What the crashed server left behind would stop the new one.
    std::error_code ec;
    std::filesystem::remove(fifo_, ec);
    std::filesystem::remove(dir_ / "native", ec);
    start();
}

void PulseServer::freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseServer::thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

PulseServer::~PulseServer() {
    join_feed();
    if (live_) {
        {
            std::lock_guard l(live_->mu);
            live_->stop = true;
        }
        live_->cv.notify_all();
        live_thread_.join();
    }
    thaw();
    kill_server(SIGTERM);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PulseServer::address() const { return "unix:" + (dir_ / "native").string(); }

int PulseServer::pactl(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {"PULSE_SERVER=" + address(), "HOME=" + dir_.string()}, out);
}

void PulseServer::feed(std::vector<std::uint8_t> bytes) {
    join_feed();
    feeder_ = std::thread([fifo = fifo_, bytes = std::move(bytes)] {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 3840));
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        close(fd);
    });
}

void PulseServer::join_feed() {
    if (feeder_.joinable()) feeder_.join();
}

void PulseServer::start_live_microphone() {
    if (live_) return;
    std::signal(SIGPIPE, SIG_IGN); // a server that went away fails the write instead of ending the test
    live_ = std::make_shared<Live>();
    live_thread_ = std::thread([fifo = fifo_, live = live_] {
        using Clock = std::chrono::steady_clock;
        constexpr auto kTick = std::chrono::milliseconds(10);
        constexpr std::size_t kChunk = 48000 * 4 / 100; // 10 ms of 48 kHz stereo 16-bit
        // Never more than two chunks wait in the pipe: a server that does not read (nobody records)
        // finds no old sound queued up when a recording starts, and what nobody reads is lost, as
        // sound is when no one listens.
        auto unread = [](int fd) {
            int n = 0;
            return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : kChunk * 2;
        };
        auto reader_gone = [](int fd) {
            pollfd p{fd, POLLOUT, 0};
            return poll(&p, 1, 0) > 0 && (p.revents & POLLERR);
        };
        int fd = -1;
        std::vector<std::uint8_t> chunk(kChunk);
        auto next = Clock::now();
        for (;;) {
            next += kTick;
            std::this_thread::sleep_until(next);
            if (Clock::now() - next > std::chrono::milliseconds(200)) next = Clock::now(); // fell behind
            // The pipe of a server that was restarted (or of a source loaded again) is a new one; a
            // pipe whose reader went away while it was full is given up too.
            if (fd >= 0 && reader_gone(fd)) {
                close(fd);
                fd = -1;
            }
            if (fd < 0) fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            const bool room = fd >= 0 && unread(fd) < 2 * kChunk;
            const auto now = Clock::now();
            {
                std::lock_guard l(live->mu);
                if (live->stop) break;
                std::fill(chunk.begin(), chunk.end(), 0);
                bool chosen = false;
                std::erase_if(live->sounds, [&](const std::shared_ptr<Live::Sound>& sound) {
                    if (now < sound->start) return false;
                    const auto heard = static_cast<std::size_t>((now - sound->start) / kTick) * kChunk;
                    if (heard >= sound->bytes.size()) return true;
                    if (room && !chosen) {
                        chosen = true;
                        const auto n = std::min(kChunk, sound->bytes.size() - heard);
                        std::copy_n(sound->bytes.begin() + std::ptrdiff_t(heard), n, chunk.begin());
                    }
                    return false;
                });
            }
            live->cv.notify_all();
            if (room && write(fd, chunk.data(), chunk.size()) < 0 && errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) close(fd);
    });
}

void PulseServer::play_at(std::vector<std::uint8_t> bytes, std::chrono::steady_clock::time_point start) {
    start_live_microphone();
    auto sound = std::make_shared<Live::Sound>(Live::Sound{std::move(bytes), start});
    std::lock_guard l(live_->mu);
    live_->sounds.push_back(std::move(sound));
}

void PulseServer::wait_heard() {
    if (!live_) return;
    std::unique_lock l(live_->mu);
    live_->cv.wait(l, [&] { return live_->sounds.empty() || live_->stop; });
}

void PulseServer::play(std::vector<std::uint8_t> bytes) {
    play_at(std::move(bytes), std::chrono::steady_clock::now());
    wait_heard();
}

} // namespace test_support
