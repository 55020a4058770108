#include "support/model_folder.h"

#include "support/paths.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

void copy_fixture(std::string_view fixture, const fs::path& to, std::initializer_list<std::string_view> names) {
    const fs::path from = fixtures_dir() / fixture;
    fs::create_directories(to);
    if (names.size() == 0) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return;
    }
    for (auto name : names) {
        fs::create_directories((to / name).parent_path());
        fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
    }
}

void copy_fixture_file(const fs::path& source, const fs::path& to) {
    fs::copy_file(fixtures_dir() / source, to, fs::copy_options::overwrite_existing);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace test_support
