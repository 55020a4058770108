#include "support/ort_format.h"

#include "kestrune/onnx/session.h"

#include <onnxruntime_c_api.h>

#include <stdexcept>
#include <string>

namespace test_support {

void save_as_ort_format(const std::filesystem::path& onnx, const std::filesystem::path& ort) {
    const OrtApi& api = kestrune::ort_api();
    auto check = [&](OrtStatus* st) {
        if (!st) return;
        std::string msg = api.GetErrorMessage(st);
        api.ReleaseStatus(st);
        throw std::runtime_error(msg);
    };
    OrtSessionOptions* opts = nullptr;
    check(api.CreateSessionOptions(&opts));
    OrtSession* session = nullptr;
    OrtStatus* st = api.SetOptimizedModelFilePath(opts, ort.c_str());
    if (!st) st = api.CreateSession(kestrune::ort_env(), onnx.c_str(), opts, &session);
    if (session) api.ReleaseSession(session);
    api.ReleaseSessionOptions(opts);
    check(st);
}

} // namespace test_support
