#pragma once
// A private X server (Xvfb) for the life of the object; the display number is chosen by the server.
// It keeps its state when its last client disconnects: without that the server resets then, and a
// client connecting meanwhile is refused.
#include <string>
#include <sys/types.h>

namespace test_support {

class Xvfb {
public:
    Xvfb(); // throws std::runtime_error when the server does not start
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N"
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace test_support
