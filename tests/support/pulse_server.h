#pragma once
// A private PulseAudio server for end-to-end audio tests, in a temporary runtime folder: a null
// sink "testsink" (its monitor "testsink.monitor") and a pipe source "testsrc" described as
// "VemtraTestMic" that plays what is written into its FIFO (signed 16-bit, 48 kHz, stereo).
// The server is stopped and its folder removed when the object goes away.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty when the server runs; otherwise why it could not start.
    const std::string& error() const { return error_; }
    // Ends the server at once, as a crash does (its clients lose their streams), and starts a new
    // one on the same address; error() then tells whether it runs.
    void crash_and_restart();
    // Ends the server at once, as a crash does, without starting another.
    void crash();
    // Starts a new server on the address of one that crashed.
    void restart();
    // Stops the server's process (SIGSTOP), as a hung server: connections and streams stay open but
    // nothing is answered or delivered until thaw() (SIGCONT).
    void freeze();
    void thaw();
    // Takes the pipe source away (the server then has no microphone, only the sink's monitor) and
    // puts it back.
    void unplug_microphone();
    void plug_microphone();
    // The server address for clients ("unix:/.../native").
    std::string address() const;

    // Runs pactl against this server; returns its exit code and, when asked, its standard output.
    int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

    // Writes the bytes into the pipe source from a thread of its own (the server takes them at its
    // pace); join_feed() waits until all are written.
    void feed(std::vector<std::uint8_t> bytes);
    void join_feed();

    // A microphone that runs in real time, as a real one does: from now on the pipe source gets
    // 10 ms of sound every 10 ms (silence unless a sound plays), and never more than 20 ms wait
    // unread in its pipe: while nobody records, what the microphone hears is lost, and a recording
    // that starts late misses the start of a sound. (feed() is not used meanwhile.)
    void start_live_microphone();
    // Plays the sound (48 kHz stereo 16-bit) from `start` on; returns at once.
    void play_at(std::vector<std::uint8_t> bytes, std::chrono::steady_clock::time_point start);
    // Waits until every sound handed over has been played to its end.
    void wait_heard();
    // Plays the sound from now on and returns once it has been played.
    void play(std::vector<std::uint8_t> bytes);

private:
    void start();
    std::string microphone_module_args() const;
    void kill_server(int signal);

    std::filesystem::path dir_;
    std::filesystem::path fifo_;
    int pid_ = -1;
    std::string error_;
    std::thread feeder_;
    struct Live;
    std::shared_ptr<Live> live_;
    std::thread live_thread_;
};

// Runs a program (argv[0] looked up on PATH) with extra environment entries ("NAME=value"); returns
// its exit code, -1 when it cannot be started. Standard output goes to `out` when given.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                std::string* out = nullptr);

} // namespace test_support
