#pragma once
// A paste as a bare X client makes it: it owns the CLIPBOARD selection with the text, presses
// Ctrl+V through XTest and hands the text to the focused window when the window asks for it, until
// the window shows it. No paste program can put text into a window with less; what a program takes
// beyond this is its own. The same for typing: bare_type presses the text's keys through XTest.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

// The time from the start (the selection taken) until `arrived` says the window shows the text;
// none when it did not within `limit` or the display cannot be opened.
std::optional<std::chrono::microseconds> bare_paste(const std::string& display, const std::string& text,
                                                    const std::function<bool()>& arrived,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// The text typed into the focused window as a bare X client types it: each character's key (with
// Shift for a capital) pressed and released through XTest, all sent at once. The time from the
// first key until `arrived` says the window shows the text; none when it did not within `limit`,
// the display cannot be opened, or a character has no key on the keyboard's first two levels.
std::optional<std::chrono::microseconds> bare_type(const std::string& display, const std::string& text,
                                                   const std::function<bool()>& arrived,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace test_support
