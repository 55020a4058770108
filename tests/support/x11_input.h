#pragma once
// Keys and clicks on a test's X server. Two sources, as the program tells them apart:
// - UserKeyboard: the keys of the user's own keyboard (the server's keyboard device, driven
//   through XTest's device requests), which the program's shortcuts and key capture answer to;
// - xdotool: another program's synthetic keys and clicks (the XTEST device), like the keys the
//   program types itself.
#include "support/child_process.h"
#include "support/paths.h"

#include <memory>
#include <ostream>
#include <string>
#include <utility>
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
    // The entry's text as it last reported it.
    std::string text() const;
    // Makes it the active window again (throws on failure).
    void focus();
    // Ends the program (the server then destroys its window).
    void close();

private:
    std::string display_, title_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

// The keyboard of the user at the test's X server: presses reach the server from its own keyboard
// device ("Xvfb keyboard"), not from the XTEST device that synthetic input uses. Combinations are
// written as for xdotool: "ctrl+shift+u", "Escape", "F9", "space" (ctrl, shift, alt and super are
// the left-hand keys). Each call returns once the server has the keys.
class UserKeyboard {
public:
    explicit UserKeyboard(const std::string& display); // throws when the device cannot be opened
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    void key(const std::string& combination);      // pressed in order, released in reverse order
    void key_down(const std::string& combination); // pressed in order
    void key_up(const std::string& combination);   // released in reverse order: the last key first
    void type(const std::string& text);            // ASCII letters, digits, punctuation and spaces

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// xdotool with the arguments, on the display (":N"); its exit code (throws when it cannot start
// or does not end within 30 s).
int xdotool(const std::string& display, const std::vector<std::string>& args);

// The keys the server's XTEST keyboard (the device of every program's synthetic keys) sends from
// the moment this is made, as its raw events.
class XtestKeyLog {
public:
    explicit XtestKeyLog(const std::string& display); // throws when the display cannot be opened
    ~XtestKeyLog();
    XtestKeyLog(const XtestKeyLog&) = delete;
    XtestKeyLog& operator=(const XtestKeyLog&) = delete;
    // (keycode, pressed) of each key event since the start, in order, up to the last one the
    // server has handled by now.
    std::vector<std::pair<unsigned, bool>> keys();
    // The keycode of a keysym (XK_Shift_L) on the display.
    unsigned keycode(unsigned long keysym) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The keys the server's XTEST keyboard (the device of every program's synthetic keys) has down,
// by keysym name ("Control_L"); throws when the device cannot be asked.
std::vector<std::string> xtest_keyboard_keys_down(const std::string& display);

// A key down on one of the server's keyboards: the device's name ("Xvfb keyboard", "Virtual core
// XTEST keyboard", "core keyboard") and the key's keysym name in the first group ("Shift_L").
struct KeyDown {
    std::string device, key;
    bool operator==(const KeyDown&) const = default;
};
void PrintTo(const KeyDown& key, std::ostream* out);
// The keys down on every keyboard of the server: each slave keyboard, and the core keyboard the
// windows get their keys from (it can hold a key that no slave holds: it then repeats it into the
// focused window); throws when one cannot be asked.
std::vector<KeyDown> keys_down_on_keyboards(const std::string& display);

} // namespace test_support
