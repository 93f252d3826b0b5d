/*
 * Reads and replaces files below a tree root, and hashes bytes as SHA-256 hex. Both directions
 * first open a folder_chain for the path, then act on the last name relative to the parent
 * folder's descriptor, so the folder that was checked is the one used. Whole-content replacement
 * is a thin layer over the callback version, which fills, syncs, checks and renames a temporary
 * file in that order. Failures come back as a message in the caller's string.
 */
#include "batch/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "report/folder.h"
#include "report/paths.h"
#include "report/temp_files.h"
#include "report/tree_walk.h"

namespace fs = std::filesystem;

namespace {

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string *error, const std::string &message) {
    *error = message;
    return false;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

int open_tree_file(const std::string &root, const std::string &rel, std::string *error) {
    folder_chain chain;
    if (!chain.open(root, rel, false, error)) return -1;
    const std::string shown = chain.path(chain.names.size());
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; it is cleared again
    // once the file is known to be regular.
    int fd = ::openat(chain.parent(), chain.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, a link as the last name makes the open fail with ELOOP.
        if (errno == ELOOP) fail(error, quoted_path(shown) + " is a symbolic link: ovimar does not read through links");
        else fail(error, "cannot read " + quoted_path(shown) + ": " + errno_text(errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, quoted_path(shown) + " is not a regular file");
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_tree_file(const std::string &root, const std::string &rel, std::string *content, std::string *error) {
    int fd = open_tree_file(root, rel, error);
    if (fd < 0) return false;
    const std::string shown = join_path(root, rel);
    content->clear();
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            int e = errno;
            ::close(fd);
            return fail(error, "cannot read " + quoted_path(shown) + ": " + errno_text(e));
        }
        if (n == 0) break;
        content->append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

bool replace_tree_file(const std::string &root, const std::string &rel, const std::string &content, bool *existed,
                       std::string *error) {
    const std::string shown = join_path(root, rel);
    return replace_tree_file_with(
        root, rel,
        [&](int fd, std::string *why) {
            if (write_all(fd, content.data(), content.size())) return true;
            *why = "cannot write " + quoted_path(shown) + ": " + errno_text(errno);
            return false;
        },
        nullptr, existed, error);
}

// *existed counts only when this returns true: it is set before anything is written, and left
// untouched if the folders cannot be opened.
bool replace_tree_file_with(const std::string &root, const std::string &rel, const tree_file_fill &fill,
                            const tree_file_check &check, bool *existed, std::string *error) {
    folder_chain chain;
    if (!chain.open(root, rel, true, error)) return false;
    const std::string shown = chain.path(chain.names.size());
    const int dir = chain.parent();
    struct stat st;
    *existed = false;
    mode_t mode = 0;
    if (::fstatat(dir, chain.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return fail(error, quoted_path(shown) + " is a symbolic link: the file it leads to is not replaced");
        if (!S_ISREG(st.st_mode)) return fail(error, quoted_path(shown) + " is not a regular file: not replaced");
        *existed = true;
        // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
        // 0644.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        // Only ENOENT means a new file; any other error stops here, before a temporary file
        // exists.
        return fail(error, "cannot read " + quoted_path(shown) + ": " + errno_text(errno));
    }
    const std::string tmp = temp_file_name(chain.leaf());
    const std::string tmp_shown = join_path(chain.path(chain.names.size() - 1), tmp);
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {  // this process's own name: left by an earlier process with the same id
        ::unlinkat(dir, tmp.c_str(), 0);
        fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) return fail(error, "cannot write " + quoted_path(tmp_shown) + ": " + errno_text(errno));
    std::string why;
    bool ok = true;
    // Set on the descriptor because the umask trims the mode given to openat: under 022 an old
    // 0664 would come back as 0644.
    if (*existed && ::fchmod(fd, mode) != 0) {
        ok = false;
        why = "cannot write " + quoted_path(shown) + ": " + errno_text(errno);
    }
    ok = ok && fill(fd, &why);
    // The data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        why = "cannot write " + quoted_path(shown) + ": " + errno_text(errno);
    }
    // What was written, looked at as a whole before it replaces anything.
    if (ok && check && !check("/proc/self/fd/" + std::to_string(fd), &why)) ok = false;
    // The close runs even after a failure, but an earlier message in why is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = "cannot write " + quoted_path(shown) + ": " + errno_text(errno);
    }
    // Within one folder the rename is atomic: a reader opens either the old file or the complete
    // new one.
    if (ok && ::renameat(dir, tmp.c_str(), dir, chain.leaf().c_str()) != 0) {
        ok = false;
        why = "cannot write " + quoted_path(shown) + ": " + errno_text(errno);
    }
    if (!ok) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return fail(error, why);
    }
    ::fsync(dir);  // the rename itself reaches the disk
    return true;
}

sha256_hasher::sha256_hasher() { sha256_init(&ctx_); }

void sha256_hasher::update(const void *data, size_t size) {
    sha256_update(&ctx_, size, static_cast<const uint8_t *>(data));
}

// Finishes the hash; nettle resets the context here, so a second call without new data gives the
// hash of no bytes.
std::string sha256_hasher::hex() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx_, SHA256_DIGEST_SIZE, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High half first: 0xa7 gives 'a' then '7', and 32 bytes give 64 characters.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string sha256_hex(const std::string &data) {
    sha256_hasher h;
    h.update(data.data(), data.size());
    return h.hex();
}
