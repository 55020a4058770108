// get_available_accelerators and the GPU list behind it.
#include "support/native_testbuild.h"

#include "commands/accelerators.h"
#include "managers/transcription/accelerators.h"
#include "support/headless_app.h"

#include "common/json_out.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const uint64_t kMiB = 1u << 20;

TEST(Accelerators, GpusAreFilteredNamedAndCachedOnce) {
    auto& c = test_support::use_native_testbuild();
    transcribe_test_device list[] = {
        {"CPU", "A processor", "cpu", nullptr, 64 * 1024 * kMiB, 0, 0, TRANSCRIBE_BACKEND_CPU, 0},
        {"CUDA0", "NVIDIA Test Card", "cuda", nullptr, 8192 * kMiB, 0, 1, TRANSCRIBE_BACKEND_CUDA, 0},
        {"BLAS", "Accelerate", "accel", nullptr, 0, 0, 3, TRANSCRIBE_BACKEND_CPU_ACCEL, 0},
        {"Vulkan1", "", "vulkan", nullptr, 512 * kMiB + 1, 0, 1, TRANSCRIBE_BACKEND_VULKAN, 0},
    };
    c.set_devices(list, 4);
    int listings = 0;
    corvane::GpuDeviceCache cache([&] {
        ++listings;
        return kestrune::native::list_backend_devices();
    });
    auto first = cache.get();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].id, 1u);
    EXPECT_EQ(first[0].name, "NVIDIA Test Card");
    EXPECT_EQ(first[0].total_vram_mb, 8192u);
    EXPECT_EQ(first[1].id, 3u);
    EXPECT_EQ(first[1].name, "Vulkan1");
    EXPECT_EQ(first[1].total_vram_mb, 512u);

    c.set_devices(list, 1); // the GPUs go away: the kept list does not change
    auto second = cache.get();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].name, "Vulkan1");
    EXPECT_EQ(listings, 1);
}

TEST(Accelerators, TheAnswerKeepsItsFieldOrder) {
    corvane::AvailableAccelerators record{{"auto", "cpu", "gpu"}, {"cpu"}, {{1, "Card \"A\"", 8192}}};
    auto answer = corvane::commands::available_accelerators_from([&] { return record; });
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(answer)),
              R"({"transcribe":["auto","cpu","gpu"],"ort":["cpu"],"gpu_devices":[{"id":1,"name":"Card \"A\"","total_vram_mb":8192}]})");
}

TEST(Accelerators, OnlyAProcessorGivesNoGpusAndStillOffersGpu) {
    test_support::use_native_testbuild(); // the real list: one processor
    auto answer = corvane::commands::get_available_accelerators();
    EXPECT_EQ(common::dump_compact(corvane::ipc::encode(answer)), R"({"transcribe":["auto","cpu","gpu"],"ort":["cpu"],"gpu_devices":[]})");
}

// A probe that fails on the blocking pool, answered through the command frame.
corvane::AvailableAccelerators crashing_probe() {
    return corvane::commands::available_accelerators_from(
        []() -> corvane::AvailableAccelerators { throw std::runtime_error("device probe crashed"); });
}

TEST(Accelerators, AFailureOfTheWorkIsReportedAsAPanic) {
    test_support::HeadlessApp host;
    common::ojson answer;
    corvane::shell::IpcRequest request{"get_available_accelerators", common::ojson::object(), "main",
                                       corvane::shell::IpcResponder([&](const common::ojson& e) { answer = e; })};
    corvane::ipc::Call call{host.app(), request, "get_available_accelerators", {}};
    corvane::ipc::Command<&crashing_probe>::run(call);
    EXPECT_EQ(common::dump_compact(answer),
              R"({"status":"error","error":"get_available_accelerators panicked: device probe crashed"})");
}

} // namespace
