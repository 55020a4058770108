#include "brand.h"

#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    const auto& b = corvane::brand();
    std::printf("%s\n", b.name.c_str());
    return 0;
}
