/*
 * Reads a whole regular file into memory under a byte limit. Type and size are checked on the open
 * descriptor, so they describe the very file that is read.
 */
#include "report/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bounded_read read_bounded_file(const std::string &path, uint64_t max_bytes, std::string *text, int *error_number) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error_number = errno;
        return bounded_read::cannot_read;
    }
    auto done = [fd](bounded_read outcome) {
        ::close(fd);
        return outcome;
    };
    struct stat st;
    // errno is stored before done closes the descriptor, because close may change it.
    if (::fstat(fd, &st) != 0) {
        *error_number = errno;
        return done(bounded_read::cannot_read);
    }
    if (!S_ISREG(st.st_mode)) return done(bounded_read::not_regular);
    // A file of exactly max_bytes is accepted. This check also bounds the reserve below.
    if (uint64_t(st.st_size) > max_bytes) return done(bounded_read::too_large);
    text->clear();
    text->reserve(size_t(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // After a failure here, text still holds whatever was read before it.
        if (got < 0) {
            *error_number = errno;
            return done(bounded_read::cannot_read);
        }
        if (got == 0) return done(bounded_read::ok);
        text->append(buf, size_t(got));
        if (text->size() > max_bytes) return done(bounded_read::too_large);  // it grew while it was read
    }
}
