#pragma once
// The files that embed_files (cmake/embed.cmake) compiles into the program: each is an array of
// its bytes with a NUL after them, and their count, at global scope.
#include <cstddef>
#include <string_view>

// Declares the embedded file `symbol` and defines `symbol_text()`, its bytes as text. Used once, at
// global scope, in the file that reads it.
#define VEMTRA_EMBEDDED_TEXT(symbol)                                                                \
    extern const unsigned char symbol[];                                                            \
    extern const std::size_t symbol##_size;                                                         \
    static std::string_view symbol##_text() { return {reinterpret_cast<const char*>(symbol), symbol##_size}; }
