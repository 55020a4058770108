#include "platform/x11/xtest_request.h"

#include <X11/Xlibint.h>
#include <X11/extensions/xtestproto.h>

#include <cstring>

namespace corvane::platform::x11 {

int xtest_opcode(Display* d) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(d, XTestExtensionName, &opcode, &event, &error) ? opcode : 0;
}

// (Xlib's request macros name the connection `dpy`.)
void xtest_key(Display* dpy, int opcode, unsigned keycode, bool press) {
    if (opcode == 0) return;
    LockDisplay(dpy);
    xXTestFakeInputReq* req = nullptr;
    GetReq(XTestFakeInput, req);
    // Everything after the request's header is zero unless set below.
    std::memset(reinterpret_cast<char*>(req) + 4, 0, sz_xXTestFakeInputReq - 4);
    req->reqType = static_cast<CARD8>(opcode);
    req->xtReqType = X_XTestFakeInput;
    req->type = press ? KeyPress : KeyRelease;
    req->detail = static_cast<CARD8>(keycode);
    req->time = CurrentTime;
    UnlockDisplay(dpy);
    SyncHandle();
}

} // namespace corvane::platform::x11
