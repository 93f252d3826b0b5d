/* Preloaded into the host by tests/pair_reads_test.py: every file the
 * library opens for reading an image (fopen with mode "rb") is appended as
 * one line "read PATH" to the file named by OVIMAR_READ_LOG, then opened as
 * usual. Lines are written with O_APPEND, so the batch's worker processes
 * can share the file. A path the host passes as an open descriptor
 * (/proc/self/fd/N) is logged as the file it names.
 *
 * With OVIMAR_READ_STOP set, opening a path that contains that text stops
 * the process (SIGSTOP): a worker that hangs, for
 * tests/host_hardening_test.py. */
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

static void note(const char *path) {
    char name[4096];
    path = named(path, name, sizeof name);
    const char *stop = getenv("OVIMAR_READ_STOP");
    if (stop && *stop && path && strstr(path, stop)) raise(SIGSTOP);
    const char *log = getenv("OVIMAR_READ_LOG");
    if (!log || !path) return;
    char line[8192];
    int n = snprintf(line, sizeof line, "read %s\n", path);
    if (n < 0) return;
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

static FILE *open_next(const char *name, const char *path, const char *mode) {
    FILE *(*f)(const char *, const char *) = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "read_log: %s not found\n", name);
        abort();
    }
    return f(path, mode);
}

FILE *fopen(const char *path, const char *mode) {
    if (mode && strcmp(mode, "rb") == 0) note(path);
    return open_next("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    if (mode && strcmp(mode, "rb") == 0) note(path);
    return open_next("fopen64", path, mode);
}
