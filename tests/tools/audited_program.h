// What the libraries the tests load into a program with LD_PRELOAD share: whether this process runs
// the executable they are meant for, and where an address's object is loaded.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The base address of the object (the executable or a shared library) that holds `address`.
static inline const void* base_of(const void* address) {
    Dl_info info;
    return dladdr(address, &info) ? info.dli_fbase : NULL;
}

// Whether the variable names the file name of this process's executable (unset: no).
static inline int runs_program_named_by(const char* variable) {
    const char* program = getenv(variable);
    if (!program) return 0;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    const char* file = strrchr(exe, '/');
    return strcmp(file ? file + 1 : exe, program) == 0;
}
