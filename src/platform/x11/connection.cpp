#include "platform/x11/connection.h"

#include "common/log.h"
#include "platform/x11/xcb_reply.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <xcb/res.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// The connection's fields (last: it defines min and max).
#include <X11/Xlibint.h>
#undef min
#undef max

namespace corvane::platform::x11 {

struct ErrorTrapAccess {
    static ErrorTrap*& outer(ErrorTrap& t) { return t.outer_; }
    static int& first(ErrorTrap& t) { return t.first_error_; }
};

namespace {
struct Registry {
    std::mutex mu;
    // Watched connection -> innermost active trap (null when none).
    std::map<Display*, ErrorTrap*> watched;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

int on_x_error(Display* display, XErrorEvent* event) {
    auto& r = registry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(r.mu);
        auto it = r.watched.find(display);
        if (it != r.watched.end()) {
            if (ErrorTrap* trap = it->second) {
                if (ErrorTrapAccess::first(*trap) == 0) ErrorTrapAccess::first(*trap) = event->error_code;
            } else {
                common::log::warn(kLogTarget, "X error {} (minor {})",
                                  describe_x_error(event->error_code, event->request_code), event->minor_code);
            }
            return 0;
        }
        previous = r.previous;
    }
    return previous ? previous(display, event) : 0;
}

void install_handler(Registry& r) {
    if (r.installed) return;
    r.previous = XSetErrorHandler(&on_x_error);
    if (r.previous == &on_x_error) r.previous = nullptr;
    r.installed = true;
}

} // namespace

common::Result<Display*> open_connection(const std::string& name) {
    XInitThreads();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        return common::err(fmt::format("Failed to open X display '{}'", name.empty() ? (env ? env : "") : name));
    }
    watch_errors(display);
    return display;
}

void close_connection(Display* display) {
    forget_errors(display);
    XCloseDisplay(display);
}

void watch_errors(Display* display) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    install_handler(r);
    r.watched.try_emplace(display, nullptr);
}

void forget_errors(Display* display) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.watched.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(nullptr) {
    watch_errors(display);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    ErrorTrap*& slot = r.watched[display];
    outer_ = slot;
    slot = this;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.watched.find(display_);
    if (it != r.watched.end() && it->second == this) it->second = outer_;
}

int ErrorTrap::sync() {
    XSync(display_, False);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    const int code = first_error_;
    first_error_ = 0;
    return code;
}

ConnectionWaiter::ConnectionWaiter(Display* display)
    : connection_fd_(ConnectionNumber(display)), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ConnectionWaiter::~ConnectionWaiter() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ConnectionWaiter::wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

namespace {
// poll()'s timeout for a wait of at most `limit` (-1: none): rounded up, since a wait that ends
// before the limit only comes back to wait again.
int poll_timeout(std::optional<std::chrono::nanoseconds> limit) {
    if (!limit) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(*limit, std::chrono::nanoseconds(0)));
    return int(std::min<std::chrono::milliseconds::rep>(ms.count(), std::numeric_limits<int>::max()));
}
} // namespace

bool ConnectionWaiter::wait(std::optional<std::chrono::nanoseconds> limit) {
    pollfd fds[2] = {{connection_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout(limit)) < 0 && errno != EINTR) {
        common::log::error(kLogTarget, "waiting on the X connection failed: errno {}", errno);
        return false;
    }
    if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof n);
    }
    return true;
}

std::string describe_x_error(int code, int major_request) {
    static constexpr const char* kNames[] = {"Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap",
                                             "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable",
                                             "BadAccess", "BadAlloc", "BadColor", "BadGC", "BadIDChoice",
                                             "BadName", "BadLength", "BadImplementation"};
    const std::string name = code >= 0 && code <= BadImplementation ? kNames[code] : fmt::format("error {}", code);
    return major_request ? fmt::format("{} (request {})", name, major_request) : name;
}

unsigned long client_id_bits(Display* display) { return ~display->resource_mask; }

namespace {

// What the X-Resource client id request asks of one client (the client and a mask of what is asked),
// as the request's declaration names it.
template <class R, class... A> std::tuple_element_t<2, std::tuple<A...>> third_argument(R (*)(A...));
using ClientIdQuery = std::remove_const_t<std::remove_pointer_t<decltype(third_argument(&xcb_res_query_client_ids))>>;

} // namespace

std::uint32_t process_of(Display* display, unsigned long resource) {
    xcb_connection_t* c = XGetXCBConnection(display);
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (!res || !res->present) return 0;
    // Only the process id is asked, so each value the server answers is one.
    const ClientIdQuery pid_of_client{std::uint32_t(resource), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto ids = answer(xcb_res_query_client_ids_reply, c, xcb_res_query_client_ids(c, 1, &pid_of_client));
    if (!ids.reply) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.reply); it.rem; xcb_res_client_id_value_next(&it))
        if (xcb_res_client_id_value_value_length(it.data) > 0) return *xcb_res_client_id_value_value(it.data);
    return 0;
}

} // namespace corvane::platform::x11
