#include "platform/x11/session.h"

#include <mutex>

namespace corvane::platform::x11 {
namespace {

template <class T, class Open>
common::Result<std::shared_ptr<T>> open_once(Open open) {
    static std::mutex mu;
    // Kept until the process ends (never destroyed: the process leaves with _exit).
    static auto* kept = new std::shared_ptr<T>();
    std::lock_guard lock(mu);
    if (*kept) return *kept;
    auto opened = open();
    if (!opened) return common::err(opened.error());
    *kept = *opened;
    return *kept;
}

} // namespace

common::Result<std::shared_ptr<X11Display>> program_display() {
    return open_once<X11Display>([] { return X11Display::open(); });
}

common::Result<std::shared_ptr<RawInputSource>> program_raw_input() {
    return open_once<RawInputSource>([] { return RawInputSource::open(); });
}

} // namespace corvane::platform::x11
