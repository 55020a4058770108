// Compute devices and back ends as the binding reads them.
#include "support/native_testbuild.h"

#include "kestrune/native/devices.h"

#include <gtest/gtest.h>

namespace {

using kestrune::native::list_backend_devices;

TEST(NativeDevices, TheStartedLibraryListsItsProcessor) {
    test_support::use_native_testbuild();
    auto devices = list_backend_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].index, 0u);
    EXPECT_EQ(devices[0].name, "CPU");
    EXPECT_EQ(devices[0].kind_name, "cpu");
    EXPECT_EQ(devices[0].kind, 0);
    EXPECT_GT(devices[0].memory_total, 0u);
    EXPECT_FALSE(devices[0].offered_as_gpu());
    EXPECT_TRUE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_CPU));
    EXPECT_FALSE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_CUDA));
}

TEST(NativeDevices, RecordsAreCopiedWithNullStringsEmptyAndKindsClamped) {
    auto& c = test_support::use_native_testbuild();
    const uint64_t mib = 1u << 20;
    transcribe_test_device list[] = {
        {"CPU", "Some processor", "cpu", nullptr, 16 * 1024 * mib, 8 * mib, 0, TRANSCRIBE_BACKEND_CPU, 0},
        {nullptr, nullptr, nullptr, "", 512 * mib + 1, 3, 7, TRANSCRIBE_BACKEND_VULKAN, 0},
        {"Refused", "refused", "cuda", nullptr, 0, 0, 1, TRANSCRIBE_BACKEND_CUDA, 8},
        {"CUDA0", "", "cuda", "cc 8.6", 8192 * mib, 0, 1, TRANSCRIBE_BACKEND_CUDA, 0},
    };
    c.set_devices(list, 4);
    auto devices = list_backend_devices();
    ASSERT_EQ(devices.size(), 3u); // the refused record is skipped

    EXPECT_EQ(devices[0].index, 0u);
    EXPECT_EQ(devices[0].display_name(), "Some processor");
    EXPECT_EQ(devices[0].memory_other, 8 * mib);

    EXPECT_EQ(devices[1].index, 1u);
    EXPECT_EQ(devices[1].name, "");
    EXPECT_EQ(devices[1].description, "");
    EXPECT_EQ(devices[1].kind_name, "");
    EXPECT_FALSE(devices[1].extra.has_value());
    EXPECT_EQ(devices[1].kind, 4);
    EXPECT_EQ(devices[1].memory_mib(), 512u);

    EXPECT_EQ(devices[2].index, 3u); // indices follow the library's list, gaps included
    EXPECT_EQ(devices[2].display_name(), "CUDA0");
    EXPECT_EQ(devices[2].extra, "cc 8.6");
    EXPECT_EQ(devices[2].kind, 1);
    EXPECT_TRUE(devices[2].offered_as_gpu());

    EXPECT_TRUE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_CUDA));
    EXPECT_TRUE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_VULKAN));
    EXPECT_FALSE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_METAL));
}

TEST(NativeDevices, NoDevicesGiveAnEmptyList) {
    auto& c = test_support::use_native_testbuild();
    c.set_devices(nullptr, 0);
    EXPECT_TRUE(list_backend_devices().empty());
    EXPECT_FALSE(kestrune::native::backend_available(TRANSCRIBE_BACKEND_AUTO));
}

TEST(NativeDevices, ADeviceRecordOfAnotherSizeIsSkippedNotOverrun) {
    auto& c = test_support::use_native_testbuild();
    c.misreport_record_size(TRANSCRIBE_TAG_BACKEND_DEVICE, 72);
    EXPECT_TRUE(list_backend_devices().empty());
    EXPECT_EQ(c.call_count("transcribe_get_backend_device"), 0);
}

TEST(NativeDevices, AFailedBackEndStartIsABackendError) {
    auto& c = test_support::use_native_testbuild();
    c.set_init_status(8);
    auto r = kestrune::native::init_backends_default();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "backend error: init_backends_default: the back ends fail to start (test control) (status 8)");
}

} // namespace
