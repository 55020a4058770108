#pragma once
#include <filesystem>

namespace test_support {

// Lets ONNX Runtime write the model at `onnx` in its own format (.ort) to `ort`; throws on failure.
void save_as_ort_format(const std::filesystem::path& onnx, const std::filesystem::path& ort);

} // namespace test_support
