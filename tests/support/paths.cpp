#include "support/paths.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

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

} // namespace test_support
