#pragma once
// Keys and clicks as a user gives them, through XTest: runs xdotool against a display and waits for
// it to end.
#include "support/child_process.h"
#include "support/paths.h"

#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Another program's window on the display: a GTK window with a focused text entry
// (support/gtk_entry_window.c). Its report lines: "key <keyval name>" per key press it receives,
// "text <entry text>" per change.
class EntryWindow {
public:
    // Starts it, waits until it is shown and gives it the keyboard focus (throws on failure).
    explicit EntryWindow(const std::string& display);
    std::vector<std::string> lines() const;
    bool has_line(const std::string& line) const;

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

// xdotool with the arguments, on the display (":N"); its exit code (throws when it cannot start
// or does not end within 30 s).
int xdotool(const std::string& display, const std::vector<std::string>& args);

} // namespace test_support
