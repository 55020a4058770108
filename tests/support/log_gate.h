#pragma once
// Stops a thread of the program at a point it logs: the first record whose message starts with a
// prefix holds the thread that logs it until the test lets it go, so that the test can look at
// (and act on) the stores while the program stands exactly there. Every level is enabled while the
// gate lives; records are not kept. One gate (or log capture) at a time per process.
#include <string>

namespace test_support {

class LogGate {
public:
    explicit LogGate(std::string prefix);
    ~LogGate(); // lets a held thread go and restores the default sink
    LogGate(const LogGate&) = delete;
    LogGate& operator=(const LogGate&) = delete;

    // A thread is held at the record now.
    bool held() const;
    // Lets the held thread go; later records with the prefix pass.
    void release();
};

} // namespace test_support
