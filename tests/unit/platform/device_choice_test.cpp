// The form a device choice is stored in, and which choices of the older form (a bare description)
// can be brought to it: only those that name exactly one listed device.
#include "platform/audio_host.h"

#include <gtest/gtest.h>

namespace {

using corvane::platform::DeviceHandle;

TEST(DeviceChoice, ABareDescriptionOfOneDeviceIsBroughtToTheStoredForm) {
    std::vector<DeviceHandle> listed = {{"builtin", "Built-in Microphone"},
                                        {"usb1", "USB-Mic"},
                                        {"usb2", "USB-Mic"},
                                        {"anon", std::nullopt},
                                        {"cam", "Webcam"}};
    corvane::platform::make_device_names_distinct(listed);
    struct Case {
        const char* choice;
        std::optional<std::string> stored;
    };
    for (const auto& c : {Case{"Built-in Microphone", "Built-in Microphone (builtin)"},
                          Case{"Webcam", "Webcam (cam)"},
                          Case{"USB-Mic", std::nullopt},            // twins: which one was meant cannot be told
                          Case{"USB-Mic (usb2)", std::nullopt},     // already names its device
                          Case{"Built-in Microphone (builtin)", std::nullopt},
                          Case{"Unknown (anon)", std::nullopt},
                          Case{"Unknown", std::nullopt},            // a device without a description is named by id only
                          Case{"Headset", std::nullopt},            // not there
                          Case{"webcam", std::nullopt}}) {          // exact bytes
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(corvane::platform::upgraded_device_choice(listed, c.choice), c.stored);
    }
    EXPECT_EQ(corvane::platform::stored_device_choice(listed[2]), "USB-Mic (usb2)");
    EXPECT_EQ(corvane::platform::stored_device_choice(listed[3]), "Unknown (anon)");
    // A twin alone names its own device.
    EXPECT_EQ(corvane::platform::upgraded_device_choice({listed[0], {"usb2", "USB-Mic"}}, "USB-Mic"), "USB-Mic (usb2)");
}

} // namespace
