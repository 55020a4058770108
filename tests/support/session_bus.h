#pragma once
// A private D-Bus session bus for one test. Its socket is made in the test's own folder, so it goes
// with that folder even when the bus is killed rather than stopped.
#include "support/child_process.h"

#include <filesystem>
#include <string>

namespace test_support {

class SessionBus {
public:
    // Starts the bus with its socket in `dir` and its output files in `output_dir`; throws when it
    // does not report an address.
    SessionBus(const std::filesystem::path& dir, const std::filesystem::path& output_dir);
    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    ChildProcess daemon_;
    std::string address_;
};

} // namespace test_support
