#include "support/x_requests.h"

#include "support/wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <set>

namespace test_support {

std::optional<std::size_t> requests_of(const std::string& display, unsigned long client, std::initializer_list<std::uint8_t> opcodes,
                                       const std::function<void()>& during) {
    Display* control = XOpenDisplay(display.c_str());
    Display* data = XOpenDisplay(display.c_str());
    if (!control || !data) {
        if (control) XCloseDisplay(control);
        if (data) XCloseDisplay(data);
        return std::nullopt;
    }
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = std::min(opcodes);
    range->core_requests.last = std::max(opcodes);
    XID recorded_client = client; // the one client whose requests are recorded
    const XRecordContext context = XRecordCreateContext(control, 0, &recorded_client, 1, &range, 1);
    XFree(range);
    XSync(control, False);
    struct Seen {
        std::set<std::uint8_t> opcodes;
        bool started = false, ended = false;
        std::size_t requests = 0;
    } seen{opcodes};
    XRecordEnableContextAsync(
        data, context,
        [](XPointer to, XRecordInterceptData* r) {
            auto& s = *reinterpret_cast<Seen*>(to);
            if (r->category == XRecordStartOfData) s.started = true;
            if (r->category == XRecordEndOfData) s.ended = true;
            if (r->category == XRecordFromClient && r->data_len > 0 && s.opcodes.count(r->data[0])) ++s.requests;
            XRecordFreeData(r);
        },
        reinterpret_cast<XPointer>(&seen));
    auto replies_until = [&](const bool& flag) {
        return wait_until([&] {
            XRecordProcessReplies(data);
            return flag;
        });
    };
    const bool started = replies_until(seen.started);
    if (started) during();
    XRecordDisableContext(control, context);
    XSync(control, False);
    const bool ended = replies_until(seen.ended);
    XRecordFreeContext(control, context);
    XCloseDisplay(data);
    XCloseDisplay(control);
    if (!started || !ended) return std::nullopt;
    return seen.requests;
}

} // namespace test_support
