#pragma once
// XCB replies, for the questions asked through the XCB side of the program's Xlib connections:
// several go out together and are answered in one round trip, with no XSync for their errors
// (an error comes back in place of its reply and is dropped here).
#include <xcb/xcb.h>

#include <cstdlib>

namespace corvane::platform::x11 {

// An XCB reply (null when the request failed), freed with the object.
template <class Reply>
struct Owned {
    Reply* reply;
    explicit Owned(Reply* r) : reply(r) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { std::free(reply); }
};

// The reply to `cookie`, read with XCB's reply function for its request.
template <class Reply, class Cookie>
Owned<Reply> answer(Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = read(c, cookie, &error);
    std::free(error);
    return Owned<Reply>{reply};
}

} // namespace corvane::platform::x11
