// Watches which threads a program starts and which of them name themselves, for the thread-name
// tests. Loaded into the program with LD_PRELOAD; it does nothing unless VEMTRA_THREAD_AUDIT names
// the file to write and the process runs the executable named by VEMTRA_THREAD_AUDIT_PROGRAM (its
// file name), so the other programs started with the same environment run untouched.
//
// Each thread started through pthread_create is written when it begins, before its own code runs:
//   start <pid> <tid> <handle> <program|library> <starter's name> <object that started it>
// "program" when the code that asked for the thread is the executable's own (the first caller
// past the C and C++ runtimes), "library" when it is a shared library's (GLib, WebKitGTK, the
// sound server's client, the 3D driver, ...). Each name given through pthread_setname_np or
// prctl(PR_SET_NAME) is written as
//   name <pid> <handle of the named thread> <name>
// Lines are appended with one write each, so threads do not mix their lines.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "audited_program.h"

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
typedef int (*setname_fn)(pthread_t, const char*);
typedef int (*prctl_fn)(int, unsigned long, unsigned long, unsigned long, unsigned long);

static int audit_fd = -1;
static const void* program_base;
static const void* libc_base;
static const void* own_base;

static void audit_line(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    (void)!write(audit_fd, line, (size_t)n);
}

__attribute__((constructor)) static void audit_start(void) {
    const char* path = getenv("VEMTRA_THREAD_AUDIT");
    if (!path || !runs_program_named_by("VEMTRA_THREAD_AUDIT_PROGRAM")) return;
    program_base = base_of((const void*)getauxval(AT_ENTRY));
    libc_base = base_of(dlsym(RTLD_NEXT, "pthread_create"));
    own_base = base_of((const void*)&audit_line);
    audit_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

struct start {
    void* (*body)(void*);
    void* arg;
    char origin[16];
    char starter[16];
    char object[128];
};

static void* audited_start(void* p) {
    struct start s = *(struct start*)p;
    free(p);
    audit_line("start %d %d %lx %s %s %s", (int)getpid(), (int)gettid(), (unsigned long)pthread_self(), s.origin,
               s.starter[0] ? s.starter : "-", s.object);
    return s.body(s.arg);
}

// Who asked for a thread: the first caller past this file, the C library and the C++ library.
static void find_starter(struct start* s) {
    void* frames[32];
    int n = backtrace(frames, 32);
    strcpy(s->origin, "library");
    strcpy(s->object, "?");
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info)) continue;
        if (info.dli_fbase == own_base || info.dli_fbase == libc_base) continue;
        if (info.dli_fname && strstr(info.dli_fname, "libstdc++")) continue;
        if (info.dli_fbase == program_base) strcpy(s->origin, "program");
        const char* name = info.dli_fname ? strrchr(info.dli_fname, '/') : NULL;
        snprintf(s->object, sizeof s->object, "%s", name ? name + 1 : (info.dli_fname ? info.dli_fname : "?"));
        return;
    }
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    static create_fn real;
    if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    if (audit_fd < 0) return real(thread, attr, body, arg);
    struct start* s = calloc(1, sizeof *s);
    if (!s) return real(thread, attr, body, arg);
    s->body = body;
    s->arg = arg;
    prctl(PR_GET_NAME, (unsigned long)s->starter, 0, 0, 0);
    s->starter[15] = '\0';
    for (char* c = s->starter; *c; ++c)
        if (*c == ' ') *c = '_';
    find_starter(s);
    int rc = real(thread, attr, audited_start, s);
    if (rc != 0) free(s);
    return rc;
}

int pthread_setname_np(pthread_t thread, const char* name) {
    static setname_fn real;
    if (!real) real = (setname_fn)dlsym(RTLD_NEXT, "pthread_setname_np");
    int rc = real(thread, name);
    if (audit_fd >= 0 && rc == 0) audit_line("name %d %lx %s", (int)getpid(), (unsigned long)thread, name);
    return rc;
}

int prctl(int option, ...) {
    static prctl_fn real;
    if (!real) real = (prctl_fn)dlsym(RTLD_NEXT, "prctl");
    va_list args;
    va_start(args, option);
    unsigned long a2 = va_arg(args, unsigned long), a3 = va_arg(args, unsigned long), a4 = va_arg(args, unsigned long),
                  a5 = va_arg(args, unsigned long);
    va_end(args);
    int rc = real(option, a2, a3, a4, a5);
    if (audit_fd >= 0 && rc == 0 && option == PR_SET_NAME)
        audit_line("name %d %lx %.15s", (int)getpid(), (unsigned long)pthread_self(), (const char*)a2);
    return rc;
}
