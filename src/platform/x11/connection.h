#pragma once
// Connections of this layer and their X protocol errors.
//
// Errors come without the process ending. Xlib reports errors through one process-wide
// handler (its default one exits); connections opened by this layer are watched: an error on them
// goes to the ErrorTrap active on that connection, or is logged as a warning when none is. Errors
// on other connections (the toolkit's own) go to the handler that was installed before ours.
//
//   ErrorTrap trap(display);                 // on the thread that owns the connection
//   XGrabKey(display, ...);
//   if (int code = trap.sync()) ...;         // XSync, then the first error code seen (0: none)
#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

// Opens a connection that is watched for errors (name empty: the DISPLAY environment variable).
// Error: "Failed to open X display '{}'".
common::Result<Display*> open_connection(const std::string& name);
// Stops watching the connection and closes it.
void close_connection(Display* display);

// Starts and stops watching a connection (both idempotent; forget before XCloseDisplay).
void watch_errors(Display* display);

// What the thread that owns a connection sleeps on: input on the connection, or a wake() from
// another thread.
class ConnectionWaiter {
public:
    explicit ConnectionWaiter(Display* display);
    ~ConnectionWaiter();
    ConnectionWaiter(const ConnectionWaiter&) = delete;
    ConnectionWaiter& operator=(const ConnectionWaiter&) = delete;

    bool valid() const { return wake_fd_ >= 0; }
    void wake(); // any thread
    // Blocks until the connection has input or wake() was called, or `limit` passed (none: no
    // limit); false when waiting failed.
    bool wait(std::optional<std::chrono::nanoseconds> limit = std::nullopt);

private:
    int connection_fd_;
    int wake_fd_;
};
void forget_errors(Display* display);

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap(); // syncs, so errors of the trapped requests never reach the warning log
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to process every request so far; the first error code seen since the
    // trap started (0 when none). Later calls give the first error since the previous call.
    int sync();

private:
    Display* display_;
    ErrorTrap* outer_;
    int first_error_ = 0;
    friend struct ErrorTrapAccess;
};

// "BadAccess (request 33)": the X error's name and the major request code.
std::string describe_x_error(int code, int major_request = 0);

// The bits of a resource id (a window's) that tell which client made it; the same for every
// client of the server.
unsigned long client_id_bits(Display* display);

// The process of the client that made the resource (a window), as the server's X-Resource extension
// tells it: one program's connections (a window's and the one its toolkit pastes through) share it.
// 0 when it is not known (a client of another machine, a server without the extension, a resource
// that is gone). One round trip.
std::uint32_t process_of(Display* display, unsigned long resource);

} // namespace corvane::platform::x11
