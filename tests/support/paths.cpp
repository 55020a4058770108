#include "support/paths.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace test_support {

std::filesystem::path source_dir() { return VEMTRA_SOURCE_DIR; }
std::filesystem::path binary_dir() { return VEMTRA_BINARY_DIR; }
std::filesystem::path fixtures_dir() { return VEMTRA_FIXTURES_DIR; }

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vemtra-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

struct RunDirs {
    std::mutex mu;
    std::vector<std::pair<std::unique_ptr<TempDir>, void (*)()>> dirs; // guarded by mu
};

RunDirs& run_dirs() {
    static auto* dirs = new RunDirs(); // outlives every static whose exit handler may use it
    return *dirs;
}

void remove_run_dirs() {
    auto& r = run_dirs();
    std::lock_guard lock(r.mu);
    for (auto& [dir, before_removal] : r.dirs) {
        if (before_removal) before_removal();
        dir.reset();
    }
    r.dirs.clear();
}

} // namespace

std::filesystem::path run_temp_dir(void (*before_removal)()) {
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(&remove_run_dirs); });
    auto& r = run_dirs();
    auto dir = std::make_unique<TempDir>();
    std::filesystem::path path = dir->path();
    std::lock_guard lock(r.mu);
    r.dirs.emplace_back(std::move(dir), before_removal);
    return path;
}

} // namespace test_support
