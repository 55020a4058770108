// Proves the runtime's headers, library and loader path: a tiny generated model runs.
#include "support/paths.h"

#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

const OrtApi* api() { return OrtGetApiBase()->GetApi(ORT_API_VERSION); }

void check(OrtStatus* st) {
    if (st) {
        std::string msg = api()->GetErrorMessage(st);
        api()->ReleaseStatus(st);
        FAIL() << msg;
    }
}

TEST(OrtSmoke, RunsGeneratedModel) {
    ASSERT_NE(api(), nullptr) << "runtime does not offer API version " << ORT_API_VERSION;
    OrtEnv* env = nullptr;
    check(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "smoke", &env));
    OrtSessionOptions* opts = nullptr;
    check(api()->CreateSessionOptions(&opts));
    OrtSession* session = nullptr;
    std::string model = (test_support::fixtures_dir() / "smoke.onnx").string();
    check(api()->CreateSession(env, model.c_str(), opts, &session));

    OrtMemoryInfo* mem = nullptr;
    check(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));
    std::array<float, 3> x = {0.f, 1.f, -2.5f};
    std::array<int64_t, 1> shape = {3};
    OrtValue* input = nullptr;
    check(api()->CreateTensorWithDataAsOrtValue(mem, x.data(), sizeof x, shape.data(), 1,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
    const char* in_names[] = {"x"};
    const char* out_names[] = {"y"};
    OrtValue* output = nullptr;
    check(api()->Run(session, nullptr, in_names, &input, 1, out_names, 1, &output));
    float* y = nullptr;
    check(api()->GetTensorMutableData(output, reinterpret_cast<void**>(&y)));
    EXPECT_FLOAT_EQ(y[0], 1.f);
    EXPECT_FLOAT_EQ(y[1], 3.f);
    EXPECT_FLOAT_EQ(y[2], -4.f);

    api()->ReleaseValue(output);
    api()->ReleaseValue(input);
    api()->ReleaseMemoryInfo(mem);
    api()->ReleaseSession(session);
    api()->ReleaseSessionOptions(opts);
    api()->ReleaseEnv(env);
}

} // namespace
