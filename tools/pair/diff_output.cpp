/*
 * Checks before the comparison that an image can be written to a path, and explains the cause when
 * the write fails after all. check_diff_output goes from the path's form to the place itself and
 * then to the limits of the format, which need a known canvas. write_diff and write_composite
 * leave the writing to pair_judgement and hand its saved errno to explain_write_failure. That
 * function tests the place again, since it may have changed during the comparison, before it turns
 * to errno.
 */
#include "pair/diff_output.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "ovimar.h"
#include "pair/changes.h"

namespace {

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

std::string lower_extension(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// The place itself: an existing output that opens for writing, or else a
// folder the process may create the file in. Opening does not truncate, and
// O_NONBLOCK keeps a FIFO without a reader from waiting here.
bool check_place(const std::string &path, std::string *reason) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string dir = folder.empty() ? "." : folder.string();
    struct stat st;
    // Any stat failure, not just a missing file, leads to the folder test below.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *reason = "it is a folder";
            return false;
        }
        // A FIFO without a reader fails here with ENXIO, and O_NOCTTY keeps a terminal device from
        // becoming the controlling terminal.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *reason = strerror(errno);
            return false;
        }
        close(fd);
        // The library replaces it through a new file beside it where the
        // folder allows, and writes it in place where not.
        return true;
    }
    // Creating a file needs write permission on the folder to add the entry and search permission
    // to reach it.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *reason = "the folder " + in_quotes(dir) + ": " + strerror(errno);
        return false;
    }
    return true;
}

// errno values that a failed write, flush or close leaves.
bool write_errno(int e) {
    // errno may be 0 or left over from an unrelated call, so only values that fit a failed write
    // are accepted as its cause.
    switch (e) {
    case ENOSPC: case EDQUOT: case EFBIG: case EIO: case EROFS: case EACCES: case EPERM:
    case ENXIO: case EPIPE: case EISDIR: case ETXTBSY: case ENOTDIR: case ENOENT:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool check_diff_output(const std::string &path, const header_size &canvas, std::string *error, const char *what) {
    if (!check_diff_path(path, error)) return false;
    std::string reason;
    if (!check_place(path, &reason)) {
        *error = std::string("cannot write ") + what + " " + in_quotes(path) + ": " + reason;
        return false;
    }
    // Without a known size the format limits cannot be tested, so the path passes on its place
    // alone.
    if (!canvas.known) return true;
    const std::string ext = lower_extension(path);
    const std::string size = std::to_string(canvas.width) + "x" + std::to_string(canvas.height);
    // Four bytes a pixel. A 30000x20000 canvas is within JPEG's side limit but takes 2400000000
    // bytes, over INT_MAX (2147483647), so it is refused. For BMP the headers come off first,
    // which leaves room for 536870881 pixels.
    const uint64_t bytes = canvas.pixels() * 4;
    if (ext == ".jpg" || ext == ".jpeg") {
        if (canvas.width > 65535 || canvas.height > 65535) {
            *error = std::string("cannot write ") + what + " " + in_quotes(path) + " as JPEG: the canvas is " + size +
                     " and JPEG holds at most 65535 pixels a side (write .png)";
            return false;
        }
        if (bytes > uint64_t(INT_MAX)) {
            *error = std::string("cannot write ") + what + " " + in_quotes(path) + " as JPEG: the canvas is " + size +
                     " and the JPEG encoder takes at most 536870911 pixels (write .png)";
            return false;
        }
    } else if (ext == ".bmp" && bytes > uint64_t(INT_MAX) - (14 + 108)) {
        *error = std::string("cannot write ") + what + " " + in_quotes(path) + " as BMP: the canvas is " + size +
                 " and a BMP file holds at most 2 GiB (write .png)";
        return false;
    }
    return true;
}

// Returns an empty string for an errno outside the accepted list, which tells the caller to look
// for another explanation.
std::string write_failure_reason(int e) {
    if (!write_errno(e)) return "";
    std::string reason = strerror(e);
    struct rlimit limit;
    // EFBIG can also come from the file system's own maximum, so the limit is mentioned only when
    // one is set.
    if (e == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        reason += " (the file size limit, ulimit -f, is " + std::to_string(uint64_t(limit.rlim_cur)) + " bytes)";
    return reason;
}

namespace {

// The library's output layer ends on the write, flush or close that failed:
// errno is then the system's reason.
bool explain_write_failure(const pair_inputs &p, const std::string &path, int e, std::string *error) {
    *error = p.library_error(*error);
    // Other library errors, such as an unreadable input, are passed on with just the names
    // replaced, as errno would not explain them.
    if (error->rfind("Failed to write diff output file", 0) != 0) return false;
    std::string reason;
    if (!check_place(path, &reason)) {
        *error += ": " + reason;
    } else if (!(reason = write_failure_reason(e)).empty()) {
        *error += ": " + reason;
    } else {
        *error += ": the encoder may have run out of memory";
    }
    // False on every path, so callers can return this call directly as their own failure.
    return false;
}

}  // namespace

bool write_diff(const pair_inputs &p, pair_judgement &judged, const std::string &path, std::string *error) {
    // Saved by the callee at the failure, because later calls may overwrite errno. If it stays 0
    // and the place is still writable, the message falls back to the encoder's memory.
    int e = 0;
    if (judged.write_diff(path, error, &e)) return true;
    return explain_write_failure(p, path, e, error);
}

bool write_composite(const pair_inputs &p, pair_judgement &judged, const std::string &path, bool vertical,
                     std::string *error) {
    // Failures are explained exactly as for write_diff; vertical only affects the call below.
    int e = 0;
    if (judged.write_composite(path, vertical, error, &e)) return true;
    return explain_write_failure(p, path, e, error);
}
