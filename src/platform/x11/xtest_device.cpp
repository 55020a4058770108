#include "platform/x11/xtest_device.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace corvane::platform::x11 {

XTestDevices XTestDevices::query(Display* display) {
    XTestDevices found;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const auto& d = devices[i];
        if (!d.name) continue;
        if (d.use == XISlaveKeyboard && d.name == kXTestKeyboardName) found.keyboard_ = d.deviceid;
        if (d.use == XISlavePointer && d.name == kXTestPointerName) found.pointer_ = d.deviceid;
    }
    if (devices) XIFreeDeviceInfo(devices);
    return found;
}

} // namespace corvane::platform::x11
