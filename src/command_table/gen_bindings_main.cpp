// gen-bindings OUTPUT: writes the pages' typed bindings to OUTPUT, leaving the file untouched when
// it already holds them.
#include "common/files.h"
#include "command_table/bindings.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen-bindings OUTPUT\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::string text;
    try {
        text = corvane::ipc::bindings_typescript();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen-bindings: %s\n", e.what());
        return 1;
    }
    if (auto current = common::read_file_limited(out, 16u << 20); current && *current == text) return 0;
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    if (auto written = common::write_file_atomic(out, text, 0644); !written) {
        std::fprintf(stderr, "gen-bindings: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
