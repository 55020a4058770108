#pragma once
// Keys and clicks as a user gives them, through XTest: runs xdotool against a display and waits for
// it to end.
#include <string>
#include <vector>

namespace test_support {

// xdotool with the arguments, on the display (":N"); its exit code (throws when it cannot start
// or does not end within 30 s).
int xdotool(const std::string& display, const std::vector<std::string>& args);

} // namespace test_support
