#pragma once
#include <filesystem>

namespace test_support {

// The source tree, the build tree and the generated fixtures folder of this build.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
std::filesystem::path fixtures_dir();

// A fresh temporary folder, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

} // namespace test_support
