#pragma once
// Other programs' use of the clipboard on a test's X server:
// - ClipboardHistory: a clipboard history, as desktop clipboard managers work: it hears of each new
//   owner of the clipboard (XFixes) and fetches its text at once;
// - ClipboardOwner: a program that copies texts (owns the clipboard and serves them);
// - fetch_clipboard_text: a program that pastes (fetches the clipboard's UTF8_STRING).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace test_support {

class ClipboardHistory {
public:
    // Connects and starts listening; throws when the display or XFixes is not there.
    explicit ClipboardHistory(const std::string& display);
    ~ClipboardHistory();
    ClipboardHistory(const ClipboardHistory&) = delete;
    ClipboardHistory& operator=(const ClipboardHistory&) = delete;

    // Texts fetched so far.
    int fetched() const { return fetched_; }

private:
    void run();
    std::string display_;
    std::atomic<bool> stop_{false};
    std::atomic<int> fetched_{0};
    std::thread thread_;
};

// A clipboard manager slow to take the clipboard over: it fetches each new owner's text (XFixes)
// and takes the clipboard over with it 300 ms later, or at once when another owner comes first (as
// a manager's takeover that lands after the next copy: CopyQ runs a process for each text it sees,
// which on a busy machine takes that long). A refused fetch is tried again with the next owner.
class LateClipboardKeeper {
public:
    // Connects and starts listening; throws when the display or XFixes is not there.
    explicit LateClipboardKeeper(const std::string& display);
    ~LateClipboardKeeper();
    LateClipboardKeeper(const LateClipboardKeeper&) = delete;
    LateClipboardKeeper& operator=(const LateClipboardKeeper&) = delete;

    // Every text fetched so far, one a line.
    std::string history() const;
    // Whether it owns the clipboard with the text.
    bool holds(const std::string& text) const;

private:
    void run();
    std::string display_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::string history_;             // guarded by mu_
    std::optional<std::string> held_; // guarded by mu_: what it owns the clipboard with
    std::thread thread_;
};

class ClipboardOwner {
public:
    // Connects (throws when it cannot) and serves the clipboard while it owns it.
    explicit ClipboardOwner(const std::string& display);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the clipboard with the text (TARGETS and UTF8_STRING); returns once the server has
    // made it the owner.
    void copy(const std::string& text);

private:
    void run();
    std::string display_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> to_copy_; // guarded by mu_: waiting for the thread
    bool stop_ = false;                  // guarded by mu_
    int wake_ = -1;                      // an eventfd that wakes the thread
    std::thread thread_;
};

// The clipboard's text as UTF8_STRING; nothing when the owner refuses it or does not answer within
// 10 s (throws when the display cannot be opened).
std::optional<std::string> fetch_clipboard_text(const std::string& display);

} // namespace test_support
