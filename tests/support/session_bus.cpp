#include "support/session_bus.h"

#include <stdexcept>

namespace test_support {

SessionBus::SessionBus(const std::filesystem::path& dir, const std::filesystem::path& output_dir)
    : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               "--address=unix:dir=" + dir.string()},
              {}, output_dir) {
    if (!eventually([&] { return daemon_.out().find('\n') != std::string::npos; }))
        throw std::runtime_error("the session bus did not start");
    const std::string out = daemon_.out();
    address_ = out.substr(0, out.find('\n'));
}

} // namespace test_support
