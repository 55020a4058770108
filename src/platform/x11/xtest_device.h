#pragma once
// Which input device synthetic keys and clicks come from. Keys and clicks sent through XTEST (the
// program's typing, paste and copy keystrokes, and those of every other program that sends
// through XTEST: remote desktops, on-screen keyboards, xdotool) reach the server from the slave
// devices "Virtual core XTEST keyboard" and "Virtual core XTEST pointer"; every XInput2 raw event
// names its source device. The raw input source (raw_input.h) keeps the devices current and marks
// each event from them as injected; which of those keys are the program's own it learns from the
// program's marks, not from the device.
#include <string_view>

typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

inline constexpr std::string_view kXTestKeyboardName = "Virtual core XTEST keyboard";
inline constexpr std::string_view kXTestPointerName = "Virtual core XTEST pointer";

class XTestDevices {
public:
    // The device ids on the server now (XIQueryDevice); none found: no event is synthetic.
    static XTestDevices query(Display* display);
    bool is_synthetic_source(int source_device) const {
        return source_device > 0 && (source_device == keyboard_ || source_device == pointer_);
    }
    // The XTEST keyboard's id; 0 when there is none.
    int keyboard() const { return keyboard_; }

private:
    int keyboard_ = 0;
    int pointer_ = 0;
};

} // namespace corvane::platform::x11
