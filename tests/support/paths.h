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

// A fresh temporary folder kept for the rest of the run, for data made once that threads a test
// leaves behind may still read. Removed when the process exits, after `before_removal` (e.g. the
// closing of a process-wide store kept in it).
std::filesystem::path run_temp_dir(void (*before_removal)() = nullptr);

} // namespace test_support
