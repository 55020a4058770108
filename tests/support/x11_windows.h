#pragma once
// Looks at the windows of an X display as a user (or a window manager) would: finds them by title,
// tells whether they are on screen, and asks them to close.
#include <functional>
#include <string>
#include <vector>

namespace test_support {

class X11Windows {
public:
    explicit X11Windows(const std::string& display); // throws when the display cannot be opened
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // Top-level client windows whose title (_NET_WM_NAME or WM_NAME) is exactly `title`.
    std::vector<unsigned long> find(const std::string& title);
    // Top-level client windows whose title contains `piece`.
    std::vector<unsigned long> find_containing(const std::string& piece);
    // The window's title (_NET_WM_NAME or WM_NAME); empty when it has none or is gone.
    std::string title(unsigned long window);
    // The window the window manager has made active (_NET_ACTIVE_WINDOW); 0 when none.
    unsigned long active_window();
    bool viewable(unsigned long window);
    // True when the window is on the screen and what it shows there is more than one colour (its
    // content has been drawn, not only its background).
    bool shows_a_picture(unsigned long window);
    // True when the window is transient for another window and has the modal state (a modal dialog).
    bool modal_dialog(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
    void request_close(unsigned long window);

private:
    std::vector<unsigned long> find_if(const std::function<bool(const std::string& title)>& wanted);
    void* display_;
};

} // namespace test_support
