/* Preloaded into the host by tests/pair_calls_test.py: each comparing call
 * of the library is appended as one line ("stats", "similarity", "diff",
 * "perceptual", with the paths) to the file named by OVIMAR_CALL_LOG, then
 * passed on to the library. Lines are written with O_APPEND, so the batch's
 * worker processes can share the file. A path the host passes as an open
 * descriptor (/proc/self/fd/N) is logged as the file it names.
 *
 * With OVIMAR_CALL_STOP set, a call whose first path contains that text
 * stops the process (SIGSTOP) before it reaches the library: a worker that
 * hangs, for tests/host_hardening_test.py. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *named(const char *path, char *buf, size_t size) {
    if (!path || strncmp(path, "/proc/self/fd/", 14) != 0) return path;
    ssize_t n = readlink(path, buf, size - 1);
    if (n < 0) return path;
    buf[n] = 0;
    return buf;
}

static void note(const char *what, const char *a, const char *b) {
    const char *log = getenv("OVIMAR_CALL_LOG");
    char name_a[4096], name_b[4096];
    a = named(a, name_a, sizeof name_a);
    b = named(b, name_b, sizeof name_b);
    const char *stop = getenv("OVIMAR_CALL_STOP");
    if (stop && *stop && a && strstr(a, stop)) raise(SIGSTOP);
    if (!log) return;
    char line[8192];
    int n = snprintf(line, sizeof line, "%s %s %s\n", what, a ? a : "-", b ? b : "-");
    if (n < 0) return;
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

static void *next(const char *name) {
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "call_log: %s not found\n", name);
        abort();
    }
    return f;
}

float ovimar_similarity(const char *a, const char *b) {
    note("similarity", a, b);
    return ((float (*)(const char *, const char *))next("ovimar_similarity"))(a, b);
}

const char *ovimar_stats(const char *a, const char *b) {
    note("stats", a, b);
    return ((const char *(*)(const char *, const char *))next("ovimar_stats"))(a, b);
}

int ovimar_diff(const char *a, const char *b, const char *out) {
    note("diff", a, b);
    return ((int (*)(const char *, const char *, const char *))next("ovimar_diff"))(a, b, out);
}

float ovimar_perceptual(const char *a, const char *b) {
    note("perceptual", a, b);
    return ((float (*)(const char *, const char *))next("ovimar_perceptual"))(a, b);
}
