// Watches which threads of a program wait for the disk, for the start tests. Loaded into the program
// with LD_PRELOAD; it does nothing unless VEMTRA_SYNC_AUDIT names the file to write and the process
// runs the executable named by VEMTRA_SYNC_AUDIT_PROGRAM (its file name), so the other programs
// started with the same environment run untouched.
//
// Each data or folder sync (fsync, fdatasync, syncfs, sync) is written when it returns:
//   sync <pid> <tid> <main|other> <call> <thread's name> <file>
// "main" when the thread is the process's first one (the GTK main thread), and after it the
// program's own frames of the call (addresses relative to the executable, for addr2line), so that a
// sync on the main thread can be traced to its caller. Lines are appended with one write each, so
// threads do not mix their lines.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "audited_program.h"

typedef int (*fd_fn)(int);
typedef void (*void_fn)(void);

static int audit_fd = -1;
static const void* program_base;

__attribute__((constructor)) static void audit_start(void) {
    const char* path = getenv("VEMTRA_SYNC_AUDIT");
    if (!path || !runs_program_named_by("VEMTRA_SYNC_AUDIT_PROGRAM")) return;
    program_base = base_of((const void*)getauxval(AT_ENTRY));
    audit_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static void audit(const char* call, int fd) {
    if (audit_fd < 0) return;
    char name[16] = "";
    prctl(PR_GET_NAME, (unsigned long)name, 0, 0, 0);
    for (char* c = name; *c; ++c)
        if (*c == ' ') *c = '_';
    char target[512] = "-";
    if (fd >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        if (n <= 0) strcpy(target, "?");
    }
    const int main_thread = gettid() == getpid();
    char line[2048];
    int n = snprintf(line, sizeof line - 1, "sync %d %d %s %s %s %s", (int)getpid(), (int)gettid(),
                     main_thread ? "main" : "other", call, name[0] ? name : "-", target);
    if (main_thread) {
        void* frames[48];
        int count = backtrace(frames, 48);
        for (int i = 1; i < count && n < (int)sizeof line - 24; ++i)
            if (base_of(frames[i]) == program_base)
                n += snprintf(line + n, sizeof line - 1 - n, " 0x%lx",
                              (unsigned long)((const char*)frames[i] - (const char*)program_base));
    }
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    (void)!write(audit_fd, line, (size_t)n);
}

#define AUDITED_FD_CALL(fn)                             \
    int fn(int fd) {                                    \
        static fd_fn real;                              \
        if (!real) real = (fd_fn)dlsym(RTLD_NEXT, #fn); \
        int rc = real(fd);                              \
        audit(#fn, fd);                                 \
        return rc;                                      \
    }

AUDITED_FD_CALL(fsync)
AUDITED_FD_CALL(fdatasync)
AUDITED_FD_CALL(syncfs)

void sync(void) {
    static void_fn real;
    if (!real) real = (void_fn)dlsym(RTLD_NEXT, "sync");
    real();
    audit("sync", -1);
}
