#pragma once
// Building model folders for engine tests out of the generated fixture folders.
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// Copies files of the fixture folder fixtures_dir()/fixture into `to` (created when missing): the
// named ones (relative paths), or every file of the folder tree when no name is given.
void copy_fixture(std::string_view fixture, const std::filesystem::path& to,
                  std::initializer_list<std::string_view> names = {});

// Copies fixtures_dir()/source (a file) to `to`, replacing what is there.
void copy_fixture_file(const std::filesystem::path& source, const std::filesystem::path& to);

// The whole file; throws when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Writes `bytes` to the file, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Engine::load on a folder, or an exception with the load error's text.
template <class Engine>
Engine load_engine(const std::filesystem::path& dir) {
    auto engine = Engine::load(dir);
    if (!engine) throw std::runtime_error(engine.error().to_string());
    return std::move(*engine);
}

} // namespace test_support
