#pragma once
// The text_window test program on the current DISPLAY: a GTK window with an entry above a text view
// that writes their texts and selections to a report file after every change.
#include "support/child_process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

// What the window reports of one of its two controls (offsets in characters).
struct ControlState {
    std::size_t start = 0, end = 0;
    std::string text;
};

class TextWindow {
public:
    // Starts the program and waits until its window is on screen with a first report; throws
    // when it does not show. `focus` is the control that takes the focus: "entry" or "view".
    // `paste_stall`: how long the window is held up by each paste key (Control+V, Shift+Insert)
    // before it handles it, as on a busy machine. `on_paste`: what the window then does instead of
    // pasting: "close" (its window is destroyed) or "hide" (unmapped); "" pastes.
    TextWindow(const std::string& display, const std::string& title, const std::filesystem::path& folder,
               const std::string& focus = "entry", std::chrono::milliseconds paste_stall = {},
               const std::string& on_paste = "");
    ~TextWindow();
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    unsigned long id() const { return id_; }
    // The last report of "entry" or "view"; empty when there is none.
    ControlState control(const std::string& which) const;
    // Ends the program and waits until its window is gone.
    void close();

private:
    std::string display_;
    std::string title_;
    std::filesystem::path report_;
    std::unique_ptr<ChildProcess> program_;
    unsigned long id_ = 0;
};

} // namespace test_support
