// The output file layer of the difference image.
//
// Writing in place truncates the old file before the first byte is
// encoded, so a full disk or a file size limit would leave a truncated
// image where the old file was (and with ovimar_diff(a, b, a), destroy the
// first input). So the new content goes to a temporary file in the same
// directory, and a rename puts it in place once the writes, the flush and
// the close have all succeeded. A rename replaces the directory entry, not
// the file, which is the same as writing in place only for
//   - a path that does not exist yet (not reached through a link), and
//   - an existing regular file with one link, that the process can open
//     for writing, with no set-user-ID, set-group-ID or sticky bit and no
//     extended attributes (ACLs, labels), not a mount point, and whose
//     owner and group the new file can take (its mode it always can).
// Everything else is written in place, exactly as before: devices, FIFOs,
// sockets, files with several links, /dev/stdout and /proc/self/fd/N (the
// links of /proc name open files, not paths). A link is followed to its
// target, which is replaced; the link stays.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

// The encoders hand over their output in pieces as small as one byte (the
// JPEG writer's entropy coder), so the pieces are gathered in a buffer of
// our own and written in large blocks.
struct output_file {
    FILE *file;
    bool failed;
    size_t used;
    bool remove_on_failure;   // written in place to a path that did not exist
    char path[PATH_MAX];      // as given
    char temp[PATH_MAX];      // the temporary file; "" when written in place
    char target[PATH_MAX];    // what the temporary file replaces
    unsigned char buffer[1 << 16];
};

enum output_route { ROUTE_IN_PLACE, ROUTE_NEW, ROUTE_REPLACE };

// The length of the directory part of a path, its final '/' included (0
// for a bare name).
static size_t directory_length(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path) + 1 : 0;
}

// Whether the directory holding the path's last component is in /proc (or
// cannot be asked).
static bool in_proc_directory(const char *path) {
    char dir[PATH_MAX];
    const size_t n = directory_length(path);
    if (n == 0) {
        strcpy(dir, ".");
    } else {
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    struct statfs fs;
    return statfs(dir, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the path's links to the file that writing in place would write
// (into `target`, with its status in *st) and chooses how to write it.
static output_route choose_route(const char *path, char *target, struct stat *st) {
    if (strlen(path) >= PATH_MAX) return ROUTE_IN_PLACE;
    strcpy(target, path);
    for (int hops = 0;; hops++) {
        if (lstat(target, st) != 0) {
            // Through a dangling link, fopen creates the link's target.
            return errno == ENOENT && hops == 0 ? ROUTE_NEW : ROUTE_IN_PLACE;
        }
        if (!S_ISLNK(st->st_mode)) break;
        if (hops == 40 || in_proc_directory(target)) return ROUTE_IN_PLACE;
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof link - 1);
        if (n <= 0) return ROUTE_IN_PLACE;
        link[n] = '\0';
        // A relative link is read from the link's own directory.
        const size_t keep = link[0] == '/' ? 0 : directory_length(target);
        if (keep + (size_t)n >= PATH_MAX) return ROUTE_IN_PLACE;
        memcpy(target + keep, link, (size_t)n + 1);
    }
    if (!S_ISREG(st->st_mode) || st->st_nlink != 1 || (st->st_mode & 07000) != 0) return ROUTE_IN_PLACE;
    return ROUTE_REPLACE;
}

// Checks what a rename over the existing file `target` would change beyond
// its content. `path` is opened as fopen(path, "wb") opens it, without
// truncating, so that the kernel's own rules decide, and must lead to the
// same file.
static bool replaceable(const char *path, const char *target, const struct stat *old) {
    const int probe = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (probe < 0) return false;
    struct stat now;
    const bool same = fstat(probe, &now) == 0 && now.st_dev == old->st_dev && now.st_ino == old->st_ino;
    const ssize_t attributes = flistxattr(probe, nullptr, 0);
    close(probe);
    if (!same || attributes > 0 || (attributes < 0 && errno != ENOTSUP)) return false;
    // A file mounted over another one cannot be renamed over.
    char dir[PATH_MAX];
    const size_t n = directory_length(target);
    memcpy(dir, target, n);
    strcpy(dir + n, ".");
    struct stat parent;
    return stat(dir, &parent) == 0 && parent.st_dev == old->st_dev;
}

// Creates the temporary file beside `out->target`: as fopen would create a
// new file (mode 0666 less the umask, or the directory's default ACL), or
// for an existing file with its mode, owner and group.
static bool open_temporary(output_file *out, const struct stat *old) {
    const size_t dir = directory_length(out->target);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        const int n = snprintf(out->temp, sizeof out->temp, "%.*s.ovimar-%ld-%lx.tmp", (int)dir, out->target,
                               (long)getpid(), (unsigned long)(now.tv_nsec + attempt));
        if (n < 0 || (size_t)n >= sizeof out->temp) break;
        fd = open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        out->temp[0] = '\0';
        return false;
    }
    bool ok = true;
    if (old) {
        struct stat mine;
        ok = fstat(fd, &mine) == 0 &&
             ((mine.st_uid == old->st_uid && mine.st_gid == old->st_gid) || fchown(fd, old->st_uid, old->st_gid) == 0) &&
             fchmod(fd, old->st_mode & 0777) == 0 && flistxattr(fd, nullptr, 0) <= 0;
    }
    out->file = ok ? fdopen(fd, "wb") : nullptr;
    if (out->file == nullptr) {
        close(fd);
        unlink(out->temp);
        out->temp[0] = '\0';
        return false;
    }
    return true;
}

output_file *output_open(const char *path) noexcept {
    output_file *out = (output_file *)malloc(sizeof(output_file));
    if (out == nullptr) return nullptr;
    out->file = nullptr;
    out->failed = false;
    out->used = 0;
    out->remove_on_failure = false;
    out->temp[0] = '\0';
    struct stat st;
    const output_route route = choose_route(path, out->target, &st);
    if (route == ROUTE_NEW && open_temporary(out, nullptr)) return out;
    if (route == ROUTE_REPLACE && replaceable(path, out->target, &st) && open_temporary(out, &st)) return out;

    // In place. A path that did not exist is created exclusively, so that a
    // failed write may remove what it created and nothing else.
    if (route == ROUTE_NEW && strlen(path) < sizeof out->path) {
        out->file = fopen(path, "wbx");
        out->remove_on_failure = out->file != nullptr;
        if (out->remove_on_failure) strcpy(out->path, path);
    }
    if (out->file == nullptr) out->file = fopen(path, "wb");
    if (out->file == nullptr) {
        free(out);
        return nullptr;
    }
    return out;
}

static void flush_output(output_file *out) {
    if (out->used > 0 && !out->failed && fwrite(out->buffer, 1, out->used, out->file) != out->used) {
        out->failed = true;
    }
    out->used = 0;
}

void output_write(void *context, void *data, int size) noexcept {
    output_file *out = (output_file *)context;
    if (out->failed || size <= 0) return;
    if (out->used + (size_t)size > sizeof out->buffer) flush_output(out);
    if ((size_t)size >= sizeof out->buffer) {
        if (!out->failed && fwrite(data, 1, (size_t)size, out->file) != (size_t)size) out->failed = true;
        return;
    }
    memcpy(out->buffer + out->used, data, (size_t)size);
    out->used += (size_t)size;
}

bool output_finish(output_file *out, bool complete) noexcept {
    flush_output(out);
    if (fflush(out->file) != 0 || ferror(out->file)) out->failed = true;
    if (fclose(out->file) != 0) out->failed = true;
    bool written = complete && !out->failed;
    if (out->temp[0] != '\0') {
        if (written && rename(out->temp, out->target) != 0) written = false;
        if (!written) unlink(out->temp);
    } else if (!written && out->remove_on_failure) {
        unlink(out->path);
    }
    free(out);
    return written;
}
