// A file system that cannot lock files, as a network share without a lock service is: loaded into
// the program with LD_PRELOAD, it answers every flock() on a file under the folder that
// VEMTRA_NO_LOCKS_UNDER names with ENOLCK ("No locks available"); other files lock as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int flock(int fd, int operation) {
    static int (*real_flock)(int, int);
    if (!real_flock) real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char* under = getenv("VEMTRA_NO_LOCKS_UNDER");
    if (under && *under) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        const size_t len = strlen(under);
        if (n > 0 && (size_t)n >= len && strncmp(path, under, len) == 0 && (path[len] == '/' || path[len] == '\0')) {
            errno = ENOLCK;
            return -1;
        }
    }
    return real_flock(fd, operation);
}
